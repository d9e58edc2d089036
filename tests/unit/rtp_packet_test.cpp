#include "rtc/media/rtp_packet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "../support/hex.hpp"

namespace rtc {
namespace {

using testing_support::hex;

RtpPacket opus_packet() {
  RtpPacket p;
  p.header.payload_type = 111;
  p.header.sequence_number = 1;
  p.header.timestamp = 960;
  p.header.ssrc = 0x13572468;
  p.payload = {0xde, 0xad};
  return p;
}

struct WireCase {
  const char* name;
  std::string bytes;
  RtpPacket packet;
};

std::vector<WireCase> wire_cases() {
  std::vector<WireCase> cases;
  cases.push_back({"plain", "80 6f 0001 000003c0 13572468 dead", opus_packet()});

  RtpPacket empty = opus_packet();
  empty.payload.clear();
  cases.push_back({"empty payload", "80 6f 0001 000003c0 13572468", empty});

  RtpPacket csrc = opus_packet();
  csrc.header.marker = true;
  csrc.header.payload_type = 96;
  csrc.header.sequence_number = 0xffff;
  csrc.header.timestamp = 0xfffffffe;
  csrc.header.csrcs = {0x01020304, 0xa0b0c0d0};
  cases.push_back({"marker and csrcs", "82 e0 ffff fffffffe 13572468 01020304 a0b0c0d0 dead", csrc});

  RtpPacket one = opus_packet();
  one.header.extension = true;
  one.header.extension_profile = RtpHeader::kOneByteProfile;
  one.header.extensions = {{1, {0xaa}}, {14, {0x01, 0x02, 0x03}}};
  cases.push_back({"one-byte extensions", "90 6f 0001 000003c0 13572468 bede 0002 10aa e2010203 0000 dead", one});

  RtpPacket two = opus_packet();
  two.header.extension = true;
  two.header.extension_profile = 0x1003;  // application bits kept
  two.header.extensions = {{5, {0x11, 0x22}}, {200, {}}};
  cases.push_back({"two-byte extensions", "90 6f 0001 000003c0 13572468 1003 0002 0502 1122 c800 0000 dead", two});

  RtpPacket raw = opus_packet();
  raw.header.extension = true;
  raw.header.extension_profile = 0xabcd;
  raw.header.extensions = {{0, {0x01, 0x02, 0x03, 0x04}}};
  cases.push_back({"other profile kept raw", "90 6f 0001 000003c0 13572468 abcd 0001 01020304 dead", raw});

  RtpPacket padded = opus_packet();
  padded.header.padding = true;
  padded.padding_size = 3;
  cases.push_back({"padding", "a0 6f 0001 000003c0 13572468 dead 000003", padded});
  return cases;
}

TEST(RtpPacketWire, ParsesEachLayoutIntoItsFields) {
  for (const auto& c : wire_cases()) {
    SCOPED_TRACE(c.name);
    auto parsed = RtpPacket::parse(hex(c.bytes));
    ASSERT_TRUE(parsed) << parsed.error().debug();
    EXPECT_EQ(*parsed, c.packet);
  }
}

TEST(RtpPacketWire, SerializesEachLayoutByteForByte) {
  for (const auto& c : wire_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.packet.serialize(), hex(c.bytes));
    EXPECT_EQ(c.packet.marshal_size(), hex(c.bytes).size());
  }
}

TEST(RtpPacketWire, SerializeIntoAppendsAfterExistingBytes) {
  std::vector<uint8_t> out = {0x01, 0x02};
  opus_packet().serialize_into(out);
  EXPECT_EQ(out, hex("0102 806f 0001 000003c0 13572468 dead"));
}

TEST(RtpPacketWire, ElementPaddingBetweenExtensionsIsSkipped) {
  auto parsed = RtpPacket::parse(hex("90 6f 0001 000003c0 13572468 bede 0002 00 10aa 00 2111 22 00 dead"));
  ASSERT_TRUE(parsed) << parsed.error().debug();
  EXPECT_EQ(parsed->header.extensions, (std::vector<RtpExtension>{{1, {0xaa}}, {2, {0x11, 0x22}}}));
  EXPECT_EQ(parsed->payload, hex("dead"));
}

TEST(RtpPacketWire, OneByteIdZeroWithALengthIsSkipped) {
  auto parsed = RtpPacket::parse(hex("90 6f 0001 000003c0 13572468 bede 0002 10aa 01bbcc 211122 dead"));
  ASSERT_TRUE(parsed) << parsed.error().debug();
  EXPECT_EQ(parsed->header.extensions, (std::vector<RtpExtension>{{1, {0xaa}}, {2, {0x11, 0x22}}}));
  ASSERT_TRUE(parsed->header.set_extension(200, hex("ee")));  // now written in the two-byte form
  EXPECT_EQ(RtpPacket::parse(parsed->serialize()), *parsed);
}

TEST(RtpPacketWire, OneByteIdFifteenEndsTheBlock) {
  auto parsed = RtpPacket::parse(hex("90 6f 0001 000003c0 13572468 bede 0001 10aa f0ff dead"));
  ASSERT_TRUE(parsed) << parsed.error().debug();
  EXPECT_EQ(parsed->header.extensions, (std::vector<RtpExtension>{{1, {0xaa}}}));
}

TEST(RtpPacketMalformed, IsRefusedWithTheNamedFault) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "RtpTooShort"},
      {"eleven bytes", "80 6f 0001 000003c0 135724", "RtpTooShort"},
      {"version 1", "40 6f 0001 000003c0 13572468", "RtpBadVersion"},
      {"version 0", "00 6f 0001 000003c0 13572468", "RtpBadVersion"},
      {"csrc list cut", "82 6f 0001 000003c0 13572468 01020304", "RtpTooShort"},
      {"extension header missing", "90 6f 0001 000003c0 13572468 bede", "RtpTooShort"},
      {"extension block cut", "90 6f 0001 000003c0 13572468 bede 0002 10aa0000", "RtpTooShort"},
      {"one-byte element overruns", "90 6f 0001 000003c0 13572468 bede 0001 13aa0000", "RtpBadExtension"},
      {"two-byte element header cut", "90 6f 0001 000003c0 13572468 1000 0001 00000005", "RtpBadExtension"},
      {"two-byte element overruns", "90 6f 0001 000003c0 13572468 1000 0001 0505aaaa", "RtpBadExtension"},
      {"padding count zero", "a0 6f 0001 000003c0 13572468 dead 00", "RtpBadPadding"},
      {"padding beyond payload", "a0 6f 0001 000003c0 13572468 de 05", "RtpBadPadding"},
      {"padding bit without bytes", "a0 6f 0001 000003c0 13572468", "RtpBadPadding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = RtpPacket::parse(hex(c.bytes));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().name(), c.error) << parsed.error().debug();
  }
}

TEST(RtpPacketMalformed, EveryCutOfTheHeaderFailsAndEveryCutOfThePayloadParses) {
  const auto full = hex("92 6f 0001 000003c0 13572468 01020304 a0b0c0d0 bede 0002 10aa e2010203 0000 00112233");
  const std::size_t header = full.size() - 4;
  for (std::size_t n = 0; n <= full.size(); ++n) {
    auto parsed = RtpPacket::parse(std::span(full).first(n));
    if (n < header) {
      EXPECT_FALSE(parsed) << "cut at " << n;
    } else {
      ASSERT_TRUE(parsed) << "cut at " << n << ": " << parsed.error().debug();
      EXPECT_EQ(parsed->payload.size(), n - header);
    }
  }
}

class RtpExtensionApi : public ::testing::Test {
 protected:
  RtpPacket packet = opus_packet();
  RtpHeader& h = packet.header;

  RtpPacket round_trip() const {
    auto parsed = RtpPacket::parse(packet.serialize());
    EXPECT_TRUE(parsed) << parsed.error().debug();
    return parsed.value_or(RtpPacket{});
  }
};

TEST_F(RtpExtensionApi, SmallElementsUseTheOneByteProfile) {
  ASSERT_TRUE(h.set_extension(3, hex("0102")));
  EXPECT_TRUE(h.extension);
  EXPECT_EQ(h.extension_profile, RtpHeader::kOneByteProfile);
  EXPECT_EQ(packet.serialize(), hex("90 6f 0001 000003c0 13572468 bede 0001 31010200 dead"));
  const auto back = round_trip();
  ASSERT_TRUE(back.header.get_extension(3));
  EXPECT_EQ(std::vector<uint8_t>(back.header.get_extension(3)->begin(), back.header.get_extension(3)->end()),
            hex("0102"));
  EXPECT_FALSE(back.header.get_extension(4));
}

TEST_F(RtpExtensionApi, AnElementBeyondOneByteLimitsMovesEverythingToTwoBytes) {
  struct Case {
    const char* name;
    uint8_t id;
    std::size_t size;
  };
  for (const Case c : {Case{"id 15", 15, 1}, Case{"17 bytes", 2, 17}, Case{"empty", 2, 0}}) {
    SCOPED_TRACE(c.name);
    RtpHeader header;
    ASSERT_TRUE(header.set_extension(1, hex("aa")));
    ASSERT_TRUE(header.set_extension(c.id, std::vector<uint8_t>(c.size, 0x5a)));
    EXPECT_EQ(header.extension_profile, RtpHeader::kTwoByteProfile);
    RtpPacket p;
    p.header = header;
    auto parsed = RtpPacket::parse(p.serialize());
    ASSERT_TRUE(parsed) << parsed.error().debug();
    EXPECT_EQ(parsed->header.extensions, header.extensions);
  }
}

TEST_F(RtpExtensionApi, SettingAnIdAgainReplacesItsPayload) {
  ASSERT_TRUE(h.set_extension(5, hex("0001")));
  ASSERT_TRUE(h.set_extension(5, hex("0203")));
  ASSERT_EQ(h.extensions.size(), 1u);
  EXPECT_EQ(round_trip().header.extensions, (std::vector<RtpExtension>{{5, hex("0203")}}));
}

TEST_F(RtpExtensionApi, RefusesWhatNoProfileCanCarry) {
  EXPECT_FALSE(h.set_extension(0, hex("01")));
  EXPECT_FALSE(h.set_extension(1, std::vector<uint8_t>(256, 0)));
  RtpHeader raw;
  raw.extension = true;
  raw.extension_profile = 0xabcd;
  raw.extensions = {{0, hex("01020304")}};
  const auto refused = raw.set_extension(1, hex("01"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().name(), "RtpExtensionRefused");
  EXPECT_FALSE(raw.get_extension(0));
}

}  // namespace
}  // namespace rtc
