// The sockets and the timer of a peer connection: which addresses it may bind, that it binds them
// as asked, and which of its parts' deadlines the one timer wakes at.
#include "rtc/connection_io.hpp"

#include <gtest/gtest.h>

namespace rtc {
namespace {

asio::ip::udp::endpoint loopback(unsigned short port = 0) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

TEST(ConnectionIo, RejectsAddressesThatWouldEscapeTheBindList) {
  asio::io_context io;
  auto strand = asio::make_strand(io.get_executor());
  struct Case {
    const char* name;
    std::vector<asio::ip::udp::endpoint> binds;
    std::optional<asio::ip::udp::endpoint> stun;
  };
  const Case cases[] = {
      {"no_bind_address", {}, std::nullopt},
      {"unspecified", {{asio::ip::address_v4::any(), 0}}, std::nullopt},
      {"ipv6", {{asio::ip::make_address_v6("::1"), 0}}, std::nullopt},
      {"stun_port_zero", {loopback()}, loopback(0)},
  };
  for (const auto& c : cases) {
    auto opened = ConnectionIo::open(strand, c.binds, c.stun);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().name(), "IceConfigInvalid") << c.name;
  }
}

TEST(ConnectionIo, BindsTheAddressesAsAsked) {
  asio::io_context io;
  // Find a free port, release it, and ask for exactly that one beside one the system picks.
  unsigned short port = 0;
  {
    asio::ip::udp::socket probe(io, loopback(0));
    port = probe.local_endpoint().port();
  }
  auto opened = ConnectionIo::open(asio::make_strand(io.get_executor()), {loopback(port), loopback(0)}, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  const auto config = (*opened)->ice_config();
  ASSERT_EQ(config.sockets.size(), 2u);
  EXPECT_EQ(config.sockets[0], loopback(port));
  EXPECT_NE(config.sockets[1].port(), 0);
  EXPECT_FALSE(config.stun_server.has_value());

  // The port is now taken: a second connection on it fails, naming the address.
  auto again = ConnectionIo::open(asio::make_strand(io.get_executor()), {loopback(port)}, std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().name(), "IceBindFailed");
  (*opened)->close();
}

// The one timer serves the transport chain and the media router (and each of them its own
// parts): it must wake at the earlier deadline, whichever part has it, and only stop when
// neither has one.
TEST(ConnectionIo, TimerWakesAtTheEarlierDeadline) {
  using namespace std::chrono_literals;
  const auto t = std::chrono::steady_clock::time_point{} + 1h;
  struct Case {
    const char* name;
    Deadline a, b, want;
  };
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"first only", t, std::nullopt, t},
      {"second only", std::nullopt, t, t},
      {"first earlier", t, t + 1ms, t},
      {"second earlier", t + 1ms, t, t},
      {"the same", t, t, t},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(earlier(c.a, c.b), c.want) << c.name;
  }
}

}  // namespace
}  // namespace rtc
