#include "rtc/transport/srtp_session.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace rtc {
namespace {

using Direction = SrtpSession::Direction;

std::vector<uint8_t> key_for(SrtpProfile profile, uint8_t seed) {
  std::vector<uint8_t> key(key_lengths(profile).total());
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 7 * i);
  return key;
}

std::vector<uint8_t> rtp_packet(uint32_t ssrc, uint16_t sequence, std::size_t payload = 40) {
  std::vector<uint8_t> p = {0x80, 111, static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence), 0, 0, 0x03, 0xc0,
                            static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  for (std::size_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(i * 3 + sequence));
  return p;
}

// A receiver report without report blocks.
std::vector<uint8_t> rtcp_packet(uint32_t ssrc) {
  return {0x80, 201, 0x00, 0x01, static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
          static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
}

SrtpSession make(SrtpProfile profile, const std::vector<uint8_t>& key, Direction direction) {
  auto session = SrtpSession::create(profile, key, direction);
  if (!session) throw std::runtime_error(session.error().debug());
  return std::move(*session);
}

std::string status_of(const Status& status) { return status ? "ok" : status.error().debug(); }

struct ProfileCase {
  const char* name;
  SrtpProfile profile;
  std::size_t rtp_overhead;   // the authentication tag
  std::size_t rtcp_overhead;  // tag plus the SRTCP index
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class SrtpProfiles : public testing::TestWithParam<ProfileCase> {
 protected:
  SrtpProfile profile() const { return GetParam().profile; }
  std::vector<uint8_t> key_ = key_for(GetParam().profile, 1);
  SrtpSession sender_ = make(profile(), key_, Direction::Outbound);
  SrtpSession receiver_ = make(profile(), key_, Direction::Inbound);
};

TEST_P(SrtpProfiles, RtpRoundTripRestoresThePacket) {
  for (const int number : {0, 1, 2, 500, 65535}) {
    const auto sequence = static_cast<uint16_t>(number);
    const auto original = rtp_packet(0x1234, sequence);
    auto packet = original;
    ASSERT_EQ(status_of(sender_.protect_rtp(packet)), "ok");
    EXPECT_EQ(packet.size(), original.size() + GetParam().rtp_overhead);
    // The header stays readable, the payload does not.
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 12, packet.begin()));
    EXPECT_FALSE(std::equal(original.begin() + 12, original.end(), packet.begin() + 12));
    ASSERT_EQ(status_of(receiver_.unprotect_rtp(packet)), "ok");
    EXPECT_EQ(packet, original);
  }
}

TEST_P(SrtpProfiles, RtcpRoundTripRestoresThePacket) {
  for (int i = 0; i < 3; ++i) {
    const auto original = rtcp_packet(0x1234);
    auto packet = original;
    ASSERT_EQ(status_of(sender_.protect_rtcp(packet)), "ok");
    EXPECT_EQ(packet.size(), original.size() + GetParam().rtcp_overhead);
    ASSERT_EQ(status_of(receiver_.unprotect_rtcp(packet)), "ok");
    EXPECT_EQ(packet, original);
  }
}

TEST_P(SrtpProfiles, AnyFlippedBitFailsAuthentication) {
  auto protected_packet = rtp_packet(0x1234, 7);
  ASSERT_EQ(status_of(sender_.protect_rtp(protected_packet)), "ok");
  // Header, payload and tag are all covered.
  for (std::size_t at : {std::size_t{1}, std::size_t{3}, std::size_t{11}, std::size_t{20},
                         protected_packet.size() - 1}) {
    auto packet = protected_packet;
    packet[at] ^= 0x01;
    const auto status = receiver_.unprotect_rtp(packet);
    ASSERT_FALSE(status.has_value()) << "flipped byte " << at;
    EXPECT_EQ(status.error().name(), "SrtpFailed");
    EXPECT_NE(status.error().debug().find("auth_fail"), std::string::npos) << status.error().debug();
    EXPECT_EQ(packet.size(), protected_packet.size()) << "a rejected packet keeps its bytes";
  }
  // The untouched packet still passes: the failures did not poison the session.
  ASSERT_EQ(status_of(receiver_.unprotect_rtp(protected_packet)), "ok");
}

TEST_P(SrtpProfiles, TamperedRtcpFailsAuthentication) {
  auto packet = rtcp_packet(0x1234);
  ASSERT_EQ(status_of(sender_.protect_rtcp(packet)), "ok");
  packet[5] ^= 0x80;
  const auto status = receiver_.unprotect_rtcp(packet);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().debug().find("auth_fail"), std::string::npos) << status.error().debug();
}

TEST_P(SrtpProfiles, ReplayedPacketIsRejected) {
  auto packet = rtp_packet(0x1234, 42);
  ASSERT_EQ(status_of(sender_.protect_rtp(packet)), "ok");
  auto copy = packet;
  ASSERT_EQ(status_of(receiver_.unprotect_rtp(packet)), "ok");
  const auto status = receiver_.unprotect_rtp(copy);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().debug().find("replay_fail"), std::string::npos) << status.error().debug();
}

TEST_P(SrtpProfiles, OtherKeyFailsAuthentication) {
  SrtpSession stranger = make(profile(), key_for(profile(), 99), Direction::Inbound);
  auto packet = rtp_packet(0x1234, 1);
  ASSERT_EQ(status_of(sender_.protect_rtp(packet)), "ok");
  EXPECT_NE(status_of(stranger.unprotect_rtp(packet)).find("auth_fail"), std::string::npos);
}

// Both peers send with the same SSRC and the same sequence numbers; with one session per
// direction each side's replay state only ever sees the other side's packets.
TEST_P(SrtpProfiles, SameSsrcInBothDirections) {
  const auto key_a = key_for(profile(), 10);
  const auto key_b = key_for(profile(), 20);
  SrtpSession a_out = make(profile(), key_a, Direction::Outbound);
  SrtpSession a_in = make(profile(), key_b, Direction::Inbound);
  SrtpSession b_out = make(profile(), key_b, Direction::Outbound);
  SrtpSession b_in = make(profile(), key_a, Direction::Inbound);
  constexpr uint32_t kSsrc = 0x0000abcd;
  for (uint16_t sequence = 0; sequence < 100; ++sequence) {
    auto from_a = rtp_packet(kSsrc, sequence);
    auto from_b = rtp_packet(kSsrc, sequence, 60);
    const auto sent_a = from_a;
    const auto sent_b = from_b;
    ASSERT_EQ(status_of(a_out.protect_rtp(from_a)), "ok");
    ASSERT_EQ(status_of(b_out.protect_rtp(from_b)), "ok");
    ASSERT_EQ(status_of(b_in.unprotect_rtp(from_a)), "ok") << "sequence " << sequence;
    ASSERT_EQ(status_of(a_in.unprotect_rtp(from_b)), "ok") << "sequence " << sequence;
    EXPECT_EQ(from_a, sent_a);
    EXPECT_EQ(from_b, sent_b);
  }
}

TEST_P(SrtpProfiles, TooShortPacketsAreErrors) {
  std::vector<uint8_t> rtp(11, 0x80);
  std::vector<uint8_t> rtcp(7, 0x80);
  EXPECT_NE(status_of(sender_.protect_rtp(rtp)).find("SrtpPacketTooShort"), std::string::npos);
  EXPECT_NE(status_of(receiver_.unprotect_rtp(rtp)).find("SrtpPacketTooShort"), std::string::npos);
  EXPECT_NE(status_of(sender_.protect_rtcp(rtcp)).find("SrtpPacketTooShort"), std::string::npos);
  EXPECT_NE(status_of(receiver_.unprotect_rtcp(rtcp)).find("SrtpPacketTooShort"), std::string::npos);
  EXPECT_EQ(rtp.size(), 11u);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, SrtpProfiles,
    testing::Values(ProfileCase{"aes128_cm_sha1_80", SrtpProfile::Aes128CmSha1_80, 10, 14},
                    ProfileCase{"aead_aes128_gcm", SrtpProfile::AeadAes128Gcm, 16, 20}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SrtpSessionCreate, RejectsKeyOfWrongLength) {
  struct Case {
    SrtpProfile profile;
    std::size_t length;
  };
  for (const auto& c : {Case{SrtpProfile::Aes128CmSha1_80, 28}, Case{SrtpProfile::Aes128CmSha1_80, 31},
                        Case{SrtpProfile::AeadAes128Gcm, 30}, Case{SrtpProfile::AeadAes128Gcm, 0}}) {
    const std::vector<uint8_t> key(c.length, 1);
    const auto session = SrtpSession::create(c.profile, key, Direction::Outbound);
    ASSERT_FALSE(session.has_value()) << to_string(c.profile) << " " << c.length;
    EXPECT_EQ(session.error().name(), "SrtpKeyLengthInvalid");
  }
}

TEST(SrtpSessionCreate, MovedFromSessionReportsInsteadOfCrashing) {
  SrtpSession first = make(SrtpProfile::Aes128CmSha1_80, key_for(SrtpProfile::Aes128CmSha1_80, 1),
                           Direction::Outbound);
  SrtpSession second = std::move(first);
  auto packet = rtp_packet(1, 1);
  EXPECT_NE(status_of(first.protect_rtp(packet)).find("SrtpSessionMovedFrom"), std::string::npos);
  EXPECT_EQ(status_of(second.protect_rtp(packet)), "ok");
}

}  // namespace
}  // namespace rtc
