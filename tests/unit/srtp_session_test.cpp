#include "rtc/transport/srtp_session.hpp"

#include "rtc/base/byte_io.hpp"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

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
  std::vector<uint8_t> p = {0x80,
                            111,
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence),
                            0,
                            0,
                            0x03,
                            0xc0,
                            static_cast<uint8_t>(ssrc >> 24),
                            static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8),
                            static_cast<uint8_t>(ssrc)};
  for (std::size_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(i * 3 + sequence));
  return p;
}

// A receiver report without report blocks.
std::vector<uint8_t> rtcp_packet(uint32_t ssrc) {
  return {0x80,
          201,
          0x00,
          0x01,
          static_cast<uint8_t>(ssrc >> 24),
          static_cast<uint8_t>(ssrc >> 16),
          static_cast<uint8_t>(ssrc >> 8),
          static_cast<uint8_t>(ssrc)};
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
  for (std::size_t at :
       {std::size_t{1}, std::size_t{3}, std::size_t{11}, std::size_t{20}, protected_packet.size() - 1}) {
    auto packet = protected_packet;
    packet[at] ^= 0x01;
    const auto status = receiver_.unprotect_rtp(packet);
    ASSERT_FALSE(status.has_value()) << "flipped byte " << at;
    EXPECT_EQ(status.error().code(), ErrorCode::SrtpAuthFailed) << status.error().debug();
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
  EXPECT_EQ(status.error().code(), ErrorCode::SrtpAuthFailed) << status.error().debug();
}

TEST_P(SrtpProfiles, ReplayedPacketIsRejected) {
  auto packet = rtp_packet(0x1234, 42);
  ASSERT_EQ(status_of(sender_.protect_rtp(packet)), "ok");
  auto copy = packet;
  ASSERT_EQ(status_of(receiver_.unprotect_rtp(packet)), "ok");
  const auto status = receiver_.unprotect_rtp(copy);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().code(), ErrorCode::SrtpReplayed) << status.error().debug();
}

// Each new sender costs the inbound session replay state: past its limit a new source is refused
// by name, before any decryption, for RTP and SRTCP alike, and with its bytes kept; the sources
// it already keeps go on as before.
TEST_P(SrtpProfiles, NewSourcesPastTheLimitAreRefused) {
  const auto protected_rtp = [&](uint32_t ssrc) {
    auto p = rtp_packet(ssrc, 1);
    EXPECT_EQ(status_of(sender_.protect_rtp(p)), "ok");
    return p;
  };
  for (uint32_t ssrc = 1; ssrc <= kMaxReceivedStreams; ++ssrc) {
    auto p = protected_rtp(ssrc);
    ASSERT_EQ(status_of(receiver_.unprotect_rtp(p)), "ok") << ssrc;
  }
  const uint32_t extra = kMaxReceivedStreams + 1;
  auto rtp = protected_rtp(extra);
  auto rtcp = rtcp_packet(extra);
  ASSERT_EQ(status_of(sender_.protect_rtcp(rtcp)), "ok");
  for (auto* packet : {&rtp, &rtcp}) {
    const auto kept = *packet;
    const auto status = packet == &rtp ? receiver_.unprotect_rtp(*packet) : receiver_.unprotect_rtcp(*packet);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().code(), ErrorCode::SrtpStreamLimit) << status.error().debug();
    EXPECT_EQ(*packet, kept);
  }
  auto known = rtp_packet(1, 2);
  ASSERT_EQ(status_of(sender_.protect_rtp(known)), "ok");
  EXPECT_EQ(status_of(receiver_.unprotect_rtp(known)), "ok");
  auto known_rtcp = rtcp_packet(kMaxReceivedStreams);
  ASSERT_EQ(status_of(sender_.protect_rtcp(known_rtcp)), "ok");
  EXPECT_EQ(status_of(receiver_.unprotect_rtcp(known_rtcp)), "ok");
}

TEST_P(SrtpProfiles, OtherKeyFailsAuthentication) {
  SrtpSession stranger = make(profile(), key_for(profile(), 99), Direction::Inbound);
  auto packet = rtp_packet(0x1234, 1);
  ASSERT_EQ(status_of(sender_.protect_rtp(packet)), "ok");
  EXPECT_NE(status_of(stranger.unprotect_rtp(packet)).find("SrtpAuthFailed"), std::string::npos);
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

INSTANTIATE_TEST_SUITE_P(Profiles, SrtpProfiles,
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
  SrtpSession first = make(SrtpProfile::Aes128CmSha1_80, key_for(SrtpProfile::Aes128CmSha1_80, 1), Direction::Outbound);
  SrtpSession second = std::move(first);
  auto packet = rtp_packet(1, 1);
  EXPECT_NE(status_of(first.protect_rtp(packet)).find("SrtpSessionMovedFrom"), std::string::npos);
  EXPECT_EQ(status_of(second.protect_rtp(packet)), "ok");
}

// libsrtp2, the reference implementation, as the other side of the comparison.
class Libsrtp {
 public:
  Libsrtp(SrtpProfile profile, std::vector<uint8_t> key, Direction direction) : key_(std::move(key)) {
    static const srtp_err_status_t init = srtp_init();
    if (init != srtp_err_status_ok) throw std::runtime_error("srtp_init failed");
    srtp_policy_t policy{};
    if (profile == SrtpProfile::AeadAes128Gcm) {
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
    } else {
      srtp_crypto_policy_set_rtp_default(&policy.rtp);
      srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    }
    policy.ssrc.type = direction == Direction::Outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = key_.data();
    if (srtp_create(&session_, &policy) != srtp_err_status_ok) throw std::runtime_error("srtp_create failed");
  }
  ~Libsrtp() { srtp_dealloc(session_); }
  Libsrtp(const Libsrtp&) = delete;
  Libsrtp& operator=(const Libsrtp&) = delete;

  // Runs one packet call; returns libsrtp's status.
  template <class Call>
  int run(Call call, std::vector<uint8_t>& packet) {
    int length = static_cast<int>(packet.size());
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
    const auto status = call(session_, packet.data(), &length);
    packet.resize(status == srtp_err_status_ok ? static_cast<std::size_t>(length)
                                               : packet.size() - SRTP_MAX_TRAILER_LEN - 4);
    return status;
  }

 private:
  std::vector<uint8_t> key_;
  srtp_t session_ = nullptr;
};

// An RTP packet of a given shape: CSRCs, a one-byte header extension of `extension_words`,
// padding (with the P bit) and `payload` bytes.
struct Shape {
  const char* name;
  int csrcs = 0;
  int extension_words = -1;  // -1: no extension
  std::size_t payload = 40;
  uint8_t padding = 0;
};

std::vector<uint8_t> shaped_rtp(const Shape& shape, uint32_t ssrc, uint16_t sequence) {
  std::vector<uint8_t> p;
  p.push_back(
      static_cast<uint8_t>(0x80 | (shape.padding ? 0x20 : 0) | (shape.extension_words >= 0 ? 0x10 : 0) | shape.csrcs));
  p.push_back(111);
  bytes::put_u16(p, sequence);
  bytes::put_u32(p, 960u * sequence);
  bytes::put_u32(p, ssrc);
  for (int i = 0; i < shape.csrcs; ++i) bytes::put_u32(p, 0x1000u + static_cast<uint32_t>(i));
  if (shape.extension_words >= 0) {
    bytes::put_u16(p, 0xBEDE);
    bytes::put_u16(p, static_cast<uint16_t>(shape.extension_words));
    for (int i = 0; i < 4 * shape.extension_words; ++i) p.push_back(static_cast<uint8_t>(0x10 + i));
  }
  for (std::size_t i = 0; i < shape.payload; ++i) p.push_back(static_cast<uint8_t>(i * 7 + sequence));
  for (uint8_t i = 1; i <= shape.padding; ++i) p.push_back(i == shape.padding ? shape.padding : 0);
  return p;
}

class SrtpAgainstLibsrtp : public testing::TestWithParam<ProfileCase> {
 protected:
  SrtpProfile profile() const { return GetParam().profile; }
  std::vector<uint8_t> key_ = key_for(GetParam().profile, 3);
  SrtpSession ours_out_ = make(profile(), key_, Direction::Outbound);
  SrtpSession ours_in_ = make(profile(), key_, Direction::Inbound);
  Libsrtp theirs_out_{profile(), key_, Direction::Outbound};
  Libsrtp theirs_in_{profile(), key_, Direction::Inbound};
};

// Every packet protected by both must come out the same, byte for byte, and each side must
// read the other's.
TEST_P(SrtpAgainstLibsrtp, RtpPacketsOfManyShapesMatch) {
  const Shape shapes[] = {{"plain"},
                          {"csrcs", 3},
                          {"extension", 0, 2},
                          {"empty extension", 0, 0},
                          {"csrcs and extension", 2, 1, 17},
                          {"padding", 0, -1, 21, 3},
                          {"empty payload", 0, -1, 0},
                          {"one byte", 1, -1, 1}};
  // Three SSRCs whose sequence numbers cross the 16-bit wrap, so the ROC increments.
  int sent = 0;
  for (int step = 0; step < 20; ++step) {
    for (const uint32_t ssrc : {0x11111111u, 0xdeadbeefu, 0x00000001u}) {
      const auto sequence = static_cast<uint16_t>(65526 + step + (ssrc & 3));
      const Shape& shape = shapes[static_cast<std::size_t>(sent++) % std::size(shapes)];
      const auto original = shaped_rtp(shape, ssrc, sequence);
      auto ours = original;
      auto theirs = original;
      ASSERT_EQ(status_of(ours_out_.protect_rtp(ours)), "ok") << shape.name;
      ASSERT_EQ(theirs_out_.run(srtp_protect, theirs), srtp_err_status_ok) << shape.name;
      ASSERT_EQ(ours, theirs) << shape.name << ", sequence " << sequence;
      ASSERT_EQ(status_of(ours_in_.unprotect_rtp(theirs)), "ok") << shape.name;
      ASSERT_EQ(theirs_in_.run(srtp_unprotect, ours), srtp_err_status_ok) << shape.name;
      EXPECT_EQ(theirs, original);
      EXPECT_EQ(ours, original);
    }
  }
}

TEST_P(SrtpAgainstLibsrtp, RtcpCompoundPacketsMatch) {
  // A sender report with one report block plus SDES, a receiver report plus BYE, a lone RR.
  std::vector<uint8_t> sr = {0x81, 200, 0x00, 0x0c};
  bytes::put_u32(sr, 0x11111111);
  for (int i = 0; i < 5 + 6; ++i) bytes::put_u32(sr, 0x01020304u * static_cast<uint32_t>(i + 1));
  std::vector<uint8_t> sdes = {0x81, 202, 0x00, 0x03};
  bytes::put_u32(sdes, 0x11111111);
  sdes.insert(sdes.end(), {1, 2, 'n', 'v', 0, 0, 0, 0});  // CNAME "nv", then the end of the list
  std::vector<uint8_t> compound_a = sr;
  compound_a.insert(compound_a.end(), sdes.begin(), sdes.end());
  std::vector<uint8_t> compound_b = {0x80, 201, 0x00, 0x01};
  bytes::put_u32(compound_b, 0x22222222);
  compound_b.insert(compound_b.end(), {0x81, 203, 0x00, 0x01});
  bytes::put_u32(compound_b, 0x22222222);
  for (int round = 0; round < 3; ++round) {
    for (const auto& original : {compound_a, compound_b, rtcp_packet(0x33333333)}) {
      auto ours = original;
      auto theirs = original;
      ASSERT_EQ(status_of(ours_out_.protect_rtcp(ours)), "ok");
      ASSERT_EQ(theirs_out_.run(srtp_protect_rtcp, theirs), srtp_err_status_ok);
      ASSERT_EQ(ours, theirs) << "round " << round;
      ASSERT_EQ(status_of(ours_in_.unprotect_rtcp(theirs)), "ok");
      ASSERT_EQ(theirs_in_.run(srtp_unprotect_rtcp, ours), srtp_err_status_ok);
      EXPECT_EQ(theirs, original);
      EXPECT_EQ(ours, original);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, SrtpAgainstLibsrtp,
                         testing::Values(ProfileCase{"aes128_cm_sha1_80", SrtpProfile::Aes128CmSha1_80, 10, 14},
                                         ProfileCase{"aead_aes128_gcm", SrtpProfile::AeadAes128Gcm, 16, 20}),
                         [](const auto& test) { return std::string(test.param.name); });

// Each way a received packet can be wrong, refused with the error that names it and without
// touching the packet.
TEST_P(SrtpProfiles, RefusesBadPacketsByName) {
  // Packets 0..199 of one stream, protected in order; the receiver has already read 150..199.
  std::vector<std::vector<uint8_t>> sent;
  for (uint16_t sequence = 0; sequence < 200; ++sequence) {
    sent.push_back(rtp_packet(0x1234, sequence));
    ASSERT_EQ(status_of(sender_.protect_rtp(sent.back())), "ok");
  }
  for (std::size_t i = 150; i < 200; ++i) {
    auto copy = sent[i];
    ASSERT_EQ(status_of(receiver_.unprotect_rtp(copy)), "ok");
  }
  // Two SRTCP packets, of which the receiver has read the first.
  auto rtcp_read = rtcp_packet(0x1234);
  auto rtcp = rtcp_packet(0x1234);
  ASSERT_EQ(status_of(sender_.protect_rtcp(rtcp_read)), "ok");
  ASSERT_EQ(status_of(sender_.protect_rtcp(rtcp)), "ok");
  auto rtcp_copy = rtcp_read;
  ASSERT_EQ(status_of(receiver_.unprotect_rtcp(rtcp_copy)), "ok");

  struct Case {
    const char* name;
    bool rtcp;
    std::vector<uint8_t> packet;
    ErrorCode expected;
  };
  const auto changed = [](std::vector<uint8_t> p, std::size_t at, uint8_t mask) {
    p[at] ^= mask;
    return p;
  };
  const auto fresh = sent[120];  // not yet read, inside the window
  const Case cases[] = {
      {"flipped tag bit", false, changed(fresh, fresh.size() - 1, 0x40), ErrorCode::SrtpAuthFailed},
      {"flipped payload bit", false, changed(fresh, 20, 0x01), ErrorCode::SrtpAuthFailed},
      {"truncated", false, std::vector<uint8_t>(fresh.begin(), fresh.end() - 3), ErrorCode::SrtpAuthFailed},
      {"shorter than header and tag", false, std::vector<uint8_t>(fresh.begin(), fresh.begin() + 14),
       ErrorCode::SrtpPacketTooShort},
      {"replayed", false, sent[199], ErrorCode::SrtpReplayed},
      {"older than the window", false, sent[10], ErrorCode::SrtpTooOld},
      {"version 1", false, changed(fresh, 0, 0xc0), ErrorCode::SrtpMalformed},
      {"CSRCs past the end", false, changed(fresh, 0, 0x0f), ErrorCode::SrtpMalformed},
      {"extension past the end", false,
       [&] {
         auto p = changed(fresh, 0, 0x10);
         p[12] = 0xBE, p[13] = 0xDE, p[14] = 0xff, p[15] = 0xff;
         return p;
       }(),
       ErrorCode::SrtpMalformed},
      // Five bytes from the end is in the tag for both profiles (GCM puts the index last).
      {"RTCP flipped tag bit", true, changed(rtcp, rtcp.size() - 5, 0x01), ErrorCode::SrtpAuthFailed},
      {"RTCP flipped header bit", true, changed(rtcp, 1, 0x01), ErrorCode::SrtpAuthFailed},
      {"RTCP replayed", true, rtcp_read, ErrorCode::SrtpReplayed},
      {"RTCP truncated", true, std::vector<uint8_t>(rtcp.begin(), rtcp.begin() + 12), ErrorCode::SrtpPacketTooShort},
      {"RTCP version 0", true, changed(rtcp, 0, 0x80), ErrorCode::SrtpMalformed},
  };
  for (const auto& c : cases) {
    auto packet = c.packet;
    const auto status = c.rtcp ? receiver_.unprotect_rtcp(packet) : receiver_.unprotect_rtp(packet);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error().code(), c.expected) << c.name << ": " << status.error().debug();
    EXPECT_EQ(packet, c.packet) << c.name << ": a refused packet keeps its bytes";
  }
  // None of that disturbed the streams: the untouched packets still read.
  auto packet = fresh;
  EXPECT_EQ(status_of(receiver_.unprotect_rtp(packet)), "ok");
  EXPECT_EQ(status_of(receiver_.unprotect_rtcp(rtcp)), "ok");
  // Protecting an index twice would reuse its keystream.
  auto again = rtp_packet(0x1234, 199);
  EXPECT_EQ(sender_.protect_rtp(again).error().code(), ErrorCode::SrtpReplayed);
}

}  // namespace
}  // namespace rtc
