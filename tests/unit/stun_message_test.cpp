#include "rtc/ice/stun_message.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace rtc::ice {
namespace {

// RFC 5769 §2.1: a Binding request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME,
// MESSAGE-INTEGRITY and FINGERPRINT.
const std::vector<uint8_t> kRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// RFC 5769 §2.2: the IPv4 success response to it.
const std::vector<uint8_t> kResponse = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

constexpr std::string_view kPassword = "VOkJxbRl1RmTxUk/WvJxBt";
const TransactionId kTransaction = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

TEST(StunVectors, RequestFieldsIntegrityAndFingerprint) {
  const auto m = StunMessage::parse(kRequest);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->cls, StunClass::Request);
  EXPECT_EQ(m->method, kBindingMethod);
  EXPECT_EQ(m->transaction, kTransaction);
  EXPECT_EQ(m->software, "STUN test client");
  EXPECT_EQ(m->username, "evtj:h6vY");
  EXPECT_EQ(m->priority, 0x6e0001ffu);
  EXPECT_EQ(m->ice_controlled, 0x932ff9b151263b36ull);
  EXPECT_FALSE(m->ice_controlling.has_value());
  EXPECT_FALSE(m->use_candidate);
  EXPECT_TRUE(m->has_fingerprint);
  EXPECT_TRUE(m->unknown_attributes.empty());
  EXPECT_TRUE(m->integrity_matches(kRequest, kPassword));
  EXPECT_FALSE(m->integrity_matches(kRequest, "VOkJxbRl1RmTxUk/WvJxBT"));
}

TEST(StunVectors, Ipv4ResponseFieldsIntegrityAndFingerprint) {
  const auto m = StunMessage::parse(kResponse);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->cls, StunClass::Success);
  EXPECT_EQ(m->transaction, kTransaction);
  EXPECT_EQ(m->software, "test vector");
  ASSERT_TRUE(m->mapped.has_value());
  EXPECT_EQ(*m->mapped, SocketAddress::v4(0xC0000201, 32853));  // 192.0.2.1
  EXPECT_TRUE(m->integrity_matches(kResponse, kPassword));
}

// Written by this codec, the same fields read back, and the integrity and fingerprint verify
// under the sample's password, also for an IPv6 mapping whose xor involves the transaction id.
TEST(StunVectors, SerializedMessagesReadBack) {
  StunMessage request;
  request.transaction = kTransaction;
  request.username = "evtj:h6vY";
  request.priority = 0x6e0001ff;
  request.ice_controlling = 0x0102030405060708;
  request.use_candidate = true;
  const auto wire = request.serialize(kPassword).value();
  const auto back = StunMessage::parse(wire);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->username, request.username);
  EXPECT_EQ(back->priority, request.priority);
  EXPECT_EQ(back->ice_controlling, request.ice_controlling);
  EXPECT_TRUE(back->use_candidate);
  EXPECT_TRUE(back->integrity_matches(wire, kPassword));
  EXPECT_FALSE(back->integrity_matches(wire, "another password"));

  const SocketAddress::V6Bytes v6{0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78,
                                  0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  for (const auto& address : {SocketAddress::v4(0xC0000201, 32853), SocketAddress(v6, 32853)}) {
    StunMessage response;
    response.cls = StunClass::Success;
    response.transaction = kTransaction;
    response.mapped = address;
    const auto bytes = response.serialize(kPassword).value();
    const auto read = StunMessage::parse(bytes);
    ASSERT_TRUE(read.has_value()) << address;
    EXPECT_EQ(read->mapped, response.mapped) << address;
    EXPECT_TRUE(read->integrity_matches(bytes, kPassword)) << address;
  }

  StunMessage error;
  error.cls = StunClass::Error;
  error.transaction = kTransaction;
  error.error_code = 420;
  error.error_reason = "Unknown Attribute";
  error.unknown_attributes = {0x0031, 0x0042};
  const auto read = StunMessage::parse(error.serialize(kPassword).value());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->cls, StunClass::Error);
  EXPECT_EQ(read->error_code, 420);
  EXPECT_EQ(read->error_reason, "Unknown Attribute");
}

// An unknown attribute below 0x8000 must be understood; above, it may be ignored.
TEST(StunVectors, UnknownComprehensionRequiredAttributesAreReported) {
  auto with_attribute = [](uint16_t type) {
    std::vector<uint8_t> m = {0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42};
    m.insert(m.end(), kTransaction.begin(), kTransaction.end());
    m.insert(m.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0x00, 0x04, 1, 2, 3, 4});
    return m;
  };
  const auto required = StunMessage::parse(with_attribute(0x0031));
  ASSERT_TRUE(required.has_value());
  EXPECT_EQ(required->unknown_attributes, std::vector<uint16_t>{0x0031});
  const auto optional = StunMessage::parse(with_attribute(0x8031));
  ASSERT_TRUE(optional.has_value());
  EXPECT_TRUE(optional->unknown_attributes.empty());
}

std::vector<uint8_t> changed(std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

std::vector<uint8_t> header(uint16_t type, std::vector<uint8_t> attributes) {
  std::vector<uint8_t> m = {static_cast<uint8_t>(type >> 8),
                            static_cast<uint8_t>(type),
                            static_cast<uint8_t>(attributes.size() >> 8),
                            static_cast<uint8_t>(attributes.size()),
                            0x21,
                            0x12,
                            0xa4,
                            0x42};
  m.insert(m.end(), kTransaction.begin(), kTransaction.end());
  m.insert(m.end(), attributes.begin(), attributes.end());
  return m;
}

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class StunMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(StunMalformed, IsDropped) { EXPECT_FALSE(StunMessage::parse(GetParam().bytes).has_value()); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, StunMalformed,
    testing::Values(
        MalformedCase{"empty", {}},
        MalformedCase{"short_header", std::vector<uint8_t>(kRequest.begin(), kRequest.begin() + 19)},
        MalformedCase{"top_bits_set", changed(kRequest, 0, 0x40)},
        MalformedCase{"wrong_cookie", changed(kRequest, 4, 0x22)},
        MalformedCase{"length_not_multiple_of_4", changed(kRequest, 3, 0x57)},
        MalformedCase{"length_beyond_datagram", changed(kRequest, 3, 0x5c)},
        MalformedCase{"trailing_byte", [] { auto b = kRequest; b.push_back(0); return b; }()},
        MalformedCase{"fingerprint_mismatch", changed(kRequest, kRequest.size() - 1, 0xce)},
        MalformedCase{"covered_byte_changed", changed(kRequest, 30, 0x21)},
        MalformedCase{"attribute_overruns", header(0x0001, {0x00, 0x06, 0x00, 0x08, 'a', 'b', 'c', 'd'})},
        MalformedCase{"integrity_too_short", header(0x0001, {0x00, 0x08, 0x00, 0x04, 1, 2, 3, 4})},
        MalformedCase{"priority_too_long", header(0x0001, {0x00, 0x24, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8})},
        MalformedCase{"use_candidate_with_value", header(0x0001, {0x00, 0x25, 0x00, 0x04, 1, 2, 3, 4})},
        MalformedCase{"address_family_3", header(0x0101, {0x00, 0x20, 0x00, 0x08, 0, 3, 0, 1, 1, 2, 3, 4})},
        MalformedCase{"ipv4_address_too_long",
                      header(0x0101, {0x00, 0x20, 0x00, 0x0c, 0, 1, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8})},
        MalformedCase{"error_response_without_code", header(0x0111, {})},
        MalformedCase{"error_code_class_7", header(0x0111, {0x00, 0x09, 0x00, 0x04, 0, 0, 7, 0})},
        MalformedCase{"attribute_after_fingerprint", [] {
                        StunMessage m;
                        auto b = m.serialize().value();
                        b.insert(b.end(), {0x00, 0x25, 0x00, 0x00});
                        b[3] = static_cast<uint8_t>(b[3] + 4);
                        return b;
                      }()}),
    [](const auto& test) { return std::string(test.param.name); });

// Every cut of a real message, and every single-bit change in the part the fingerprint covers
// (the fingerprint attribute itself excluded), is refused.
TEST(StunMalformed, CutsAndByteFlipsOfTheSampleAreRefused) {
  for (std::size_t n = 0; n < kRequest.size(); ++n) {
    EXPECT_FALSE(StunMessage::parse(std::span(kRequest.data(), n)).has_value()) << n;
  }
  for (std::size_t i = 20; i < kRequest.size() - 8; ++i) {
    EXPECT_FALSE(StunMessage::parse(changed(kRequest, i, static_cast<uint8_t>(kRequest[i] ^ 0x01))).has_value()) << i;
  }
}

// What we write stays within its limits and within one datagram: at a limit it is written whole and
// reads back with every byte, one byte past it is refused and names what was too large. A cut
// 16-bit length would have read back as another message, or as none.
TEST(StunSerialize, RefusesWhatDoesNotFitInsteadOfCuttingALength) {
  struct Case {
    const char* name;
    std::function<void(StunMessage&)> fill;
    std::string_view too_large;  // empty: written
  };
  const auto text = [](std::size_t n) { return std::string(n, 'u'); };
  const std::vector<Case> cases = {
      {"username_at_its_limit", [&](StunMessage& m) { m.username = text(kMaxUsernameSize); }, ""},
      {"username_past_its_limit", [&](StunMessage& m) { m.username = text(kMaxUsernameSize + 1); }, "USERNAME"},
      {"username_of_65000", [&](StunMessage& m) { m.username = text(65'000); }, "USERNAME"},
      {"username_past_the_length_field", [&](StunMessage& m) { m.username = text(70'000); }, "USERNAME"},
      {"software_at_its_limit", [&](StunMessage& m) { m.software = text(763); }, ""},
      {"software_past_its_limit", [&](StunMessage& m) { m.software = text(764); }, "SOFTWARE"},
      {"reason_past_its_limit",
       [&](StunMessage& m) {
         m.cls = StunClass::Error;
         m.error_code = 400;
         m.error_reason = text(764);
       },
       "ERROR-CODE reason"},
      // Header 20, USERNAME 4 + 512, SOFTWARE 4 + 708, MESSAGE-INTEGRITY 24, FINGERPRINT 8: 1280.
      {"message_at_one_datagram",
       [&](StunMessage& m) {
         m.username = text(512);
         m.software = text(708);
       },
       ""},
      {"message_past_one_datagram",
       [&](StunMessage& m) {
         m.username = text(512);
         m.software = text(709);
       },
       "message"},
      {"many_unknown_attributes",
       [&](StunMessage& m) {
         m.cls = StunClass::Error;
         m.error_code = 420;
         m.unknown_attributes.assign(700, 0x0031);
       },
       "message"},
  };
  for (const auto& c : cases) {
    StunMessage m;
    m.transaction = kTransaction;
    c.fill(m);
    const auto wire = m.serialize(kPassword);
    if (c.too_large.empty()) {
      ASSERT_TRUE(wire.has_value()) << c.name << ": " << wire.error().debug();
      EXPECT_LE(wire->size(), kMaxStunMessageSize) << c.name;
      const auto back = StunMessage::parse(*wire);
      ASSERT_TRUE(back.has_value()) << c.name;
      EXPECT_EQ(back->username, m.username) << c.name;
      EXPECT_EQ(back->software, m.software) << c.name;
      EXPECT_TRUE(back->integrity_matches(*wire, kPassword)) << c.name;
    } else {
      ASSERT_FALSE(wire.has_value()) << c.name;
      EXPECT_EQ(wire.error().code(), ErrorCode::StunMessageTooLarge) << c.name;
      EXPECT_NE(wire.error().debug().find("what: \"" + std::string(c.too_large) + "\""), std::string::npos)
          << c.name << ": " << wire.error().debug();
    }
  }
}

}  // namespace
}  // namespace rtc::ice
