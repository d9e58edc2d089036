/*
 * Checks SocketAddress against asio as a reference, covering parsing, printing, the loopback and
 * unspecified tests, equality and ordering. Tables of hand-picked addresses cover the edge cases,
 * and 2000 generated IPv6 addresses widen the check on how zero runs are shortened. The tests
 * share no state. Two helpers serve them: one turns a SocketAddress into an asio endpoint, the
 * other builds an IPv6 address from 16-bit groups.
 */
#include "rtc/base/socket_address.hpp"

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>

#include <random>
#include <set>
#include <sstream>

namespace {

using rtc::SocketAddress;

// The socket library's own reading and writing are the reference: the protocol layers read and
// printed addresses through it before, and their texts must not change.
asio::ip::udp::endpoint reference(const SocketAddress& a) {
  if (a.is_v4()) return {asio::ip::address_v4(a.v4_bytes()), a.port()};
  return {asio::ip::address_v6(a.v6_bytes()), a.port()};
}

// Groups are host-order numbers stored high byte first, so 0x2001 becomes the bytes 0x20, 0x01.
// Groups left out at the end stay zero: {0x2001, 0xdb8} is 2001:db8::. At most eight groups fit,
// and the loop has no bound of its own.
SocketAddress v6(std::initializer_list<uint16_t> groups, uint16_t port = 0) {
  SocketAddress::V6Bytes b{};
  std::size_t i = 0;
  for (const auto g : groups) {
    b[i++] = static_cast<uint8_t>(g >> 8);
    b[i++] = static_cast<uint8_t>(g);
  }
  return {b, port};
}

TEST(SocketAddress, ParsesOnlyStrictDottedQuads) {
  struct Case {
    std::string_view text;
    std::optional<SocketAddress::V4Bytes> want;
  };
  const Case cases[] = {
      {"0.0.0.0", SocketAddress::V4Bytes{0, 0, 0, 0}},
      {"127.0.0.1", SocketAddress::V4Bytes{127, 0, 0, 1}},
      {"255.255.255.255", SocketAddress::V4Bytes{255, 255, 255, 255}},
      {"10.0.0.10", SocketAddress::V4Bytes{10, 0, 0, 10}},
      {"192.168.100.200", SocketAddress::V4Bytes{192, 168, 100, 200}},
      {"256.0.0.1", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"1.2.3.2550", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.04", std::nullopt},
      {"1.2.3.00", std::nullopt},
      {"1.02.3.4", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1", std::nullopt},
      {"127.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {".1.2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"...", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2. 3.4", std::nullopt},
      {"1.2.3.4\t", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"1.2.3.a", std::nullopt},
      {"1.2.3.4:80", std::nullopt},
      {"::1", std::nullopt},
      {"host.local", std::nullopt},
      {"4294967297.0.0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto got = SocketAddress::parse_v4(c.text, 9);
    // A mismatch has to end the test here, because the checks below dereference both optionals
    // once a value was parsed.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    asio::error_code ec;
    const auto theirs = asio::ip::make_address_v4(std::string(c.text), ec);
    EXPECT_EQ(!ec, got.has_value()) << "the socket library reads it otherwise";
    if (!got) continue;
    EXPECT_TRUE(got->is_v4());
    EXPECT_EQ(got->v4_bytes(), *c.want);
    EXPECT_EQ(got->port(), 9);
    // Accepted text must print back unchanged. That can hold because leading zeros are refused,
    // which leaves one spelling per address.
    EXPECT_EQ(got->address_text(), c.text);
    EXPECT_EQ(got->v4_bytes(), theirs.to_bytes());
  }
}

TEST(SocketAddress, WritesAddressesAsTheSocketLibraryDoes) {
  const SocketAddress cases[] = {
      SocketAddress(),
      SocketAddress::v4(0x7f000001, 5000),
      SocketAddress::v4(0xc0a80a05, 65535),
      v6({}),
      v6({0, 0, 0, 0, 0, 0, 0, 1}),
      v6({1}),
      v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}),
      v6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}),  // two equal runs: the first is shortened
      v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 0}),  // the longer, later run wins
      v6({0x2001, 0xdb8, 1, 0, 1, 1, 1, 1}),  // a lone zero group stays
      v6({0xfe80, 0, 0, 0, 0x0abc, 0xDEF0, 0x0001, 0x00ff}),
      v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}),  // mapped IPv4
      v6({0, 0, 0, 0, 0, 0, 0xc000, 0x0201}),       // compatible IPv4
      v6({0, 0, 0, 0, 0, 0xfffe, 0xc000, 0x0201}),
      v6({0, 0, 0, 0, 0, 0, 0, 0x0201}),
      v6({0, 0, 0, 0, 0xffff, 0, 0xc000, 0x0201}),
      v6({1, 0, 0, 0, 0, 0, 0, 0}),
      v6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}),
  };
  for (const auto& a : cases) {
    const auto want = reference(a).address().to_string();
    EXPECT_EQ(a.address_text(), want);
    EXPECT_EQ(a.is_unspecified(), reference(a).address().is_unspecified()) << want;
    EXPECT_EQ(a.is_loopback(), reference(a).address().is_loopback()) << want;
  }
  std::ostringstream out;
  // IPv6 is bracketed in the stream form so that the colon before the port can't be taken for part
  // of the address.
  out << SocketAddress::v4(0x0a000001, 7) << ' ' << v6({0, 0, 0, 0, 0, 0, 0, 1}, 8);
  EXPECT_EQ(out.str(), "10.0.0.1:7 [::1]:8");

  // Zero groups at random places, against the reference.
  std::mt19937 rng(7);
  // The fixed seed repeats the same addresses in every run. About half the groups are left zero,
  // so zero runs of varying length and position come up.
  for (int n = 0; n < 2000; ++n) {
    SocketAddress::V6Bytes b{};
    for (std::size_t g = 0; g < 8; ++g) {
      if (rng() % 2) continue;
      // About a third of the remaining groups get 0 to 15, which exercises hex without leading
      // zeros; the rest keep the low 16 bits of a random number.
      const auto value = rng() % 3 ? rng() : rng() % 16;
      b[2 * g] = static_cast<uint8_t>(value >> 8);
      b[2 * g + 1] = static_cast<uint8_t>(value);
    }
    const SocketAddress a(b, 1);
    ASSERT_EQ(a.address_text(), reference(a).address().to_string());
  }
}

TEST(SocketAddress, OrdersAndComparesAsTheSocketLibraryDoes) {
  std::vector<SocketAddress> all = {
      SocketAddress(),
      SocketAddress::v4(1, 0),
      SocketAddress::v4(0x0a000001, 5000),
      SocketAddress::v4(0x0a000001, 5001),
      SocketAddress::v4(0x0a000002, 1),
      SocketAddress::v4(0xff000000, 0),
      v6({}),
      v6({0, 0, 0, 0, 0, 0, 0, 1}, 0),
      v6({0, 0, 0, 0, 0, 0, 0, 1}, 2),
      v6({0x2001, 0xdb8}, 1),
      v6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 1}, 5000),
  };
  for (const auto& a : all) {
    for (const auto& b : all) {
      EXPECT_EQ(a == b, reference(a) == reference(b)) << a << " " << b;
      EXPECT_EQ(a < b, reference(a) < reference(b)) << a << " " << b;
    }
  }
  // A mapped IPv4 address is not the IPv4 address: the families differ.
  EXPECT_NE(SocketAddress::v4(0x0a000001, 5000), all.back());
  // The set drops entries that are equivalent under <, so an unchanged size shows that ports and
  // families take part in the order.
  const std::set<SocketAddress> keys(all.begin(), all.end());
  EXPECT_EQ(keys.size(), all.size());
}

}  // namespace
