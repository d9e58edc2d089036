// The SRTP building blocks against the published test vectors.
#include "rtc/transport/srtp_transform.hpp"
#include "rtc/transport/srtp_crypto.hpp"
#include "rtc/transport/srtp_replay.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtc::srtp {
namespace {

std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> bytes(std::span<const uint8_t> span) { return {span.begin(), span.end()}; }

const Algorithms& fetched() {
  const auto algorithms = srtp::algorithms();
  if (!algorithms) throw std::runtime_error(algorithms.error().debug());
  return **algorithms;
}

// RFC 3711 B.3: session keys of a master key and salt, key derivation rate 0.
TEST(SrtpKeyDerivation, MatchesRfc3711) {
  const auto master =
      hex("E1F97A0D3E018BE0D64FA32C06DE4139"
          "0EC675AD498AFEEBB6960B3AABE6");
  const auto keys = derive_session_keys(fetched(), SrtpProfile::Aes128CmSha1_80, master, KeySet::Rtp);
  ASSERT_TRUE(keys.has_value()) << keys.error().debug();
  EXPECT_EQ(bytes(keys->cipher), hex("C61E7A93744F39EE10734AFE3FF7A087"));
  EXPECT_EQ(bytes(keys->auth), hex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"));
  EXPECT_EQ(bytes(keys->salt), hex("30CBBC08863D8C85D49DB34A9AE1"));
  // SRTCP's keys come from other labels; GCM has no authentication key and a 96-bit salt.
  const auto rtcp = derive_session_keys(fetched(), SrtpProfile::Aes128CmSha1_80, master, KeySet::Rtcp);
  ASSERT_TRUE(rtcp.has_value());
  EXPECT_NE(bytes(rtcp->cipher), bytes(keys->cipher));
  const auto gcm_master = std::span(master).first(28);
  const auto gcm = derive_session_keys(fetched(), SrtpProfile::AeadAes128Gcm, gcm_master, KeySet::Rtp);
  ASSERT_TRUE(gcm.has_value());
  EXPECT_EQ(gcm->auth.size(), 0u);
  EXPECT_EQ(gcm->salt.size(), 12u);
}

// RFC 3711 B.2: the AES-CM keystream for SSRC 0 and index 0 is what an all-zero payload
// encrypts to.
TEST(SrtpAesCm, KeystreamMatchesRfc3711) {
  SessionKeys keys{SecretBytes(hex("2B7E151628AED2A6ABF7158809CF4F3C")), SecretBytes(std::vector<uint8_t>(20, 1)),
                   SecretBytes(hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD"))};
  auto transform = make_aes_cm_hmac(fetched(), keys, keys);
  ASSERT_TRUE(transform.has_value()) << transform.error().debug();
  std::vector<uint8_t> packet(12 + 48, 0);
  packet[0] = 0x80;
  ASSERT_TRUE((*transform)->protect_rtp(packet, 12, 0, 0).has_value());
  EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 12, packet.begin() + 60), hex("E03EAD0935C95E80E166B16DD92B4EB4"
                                                                                "D23513162B02D0F72A43A2FE4A5F97AB"
                                                                                "41E95B3BB0A2E8DD477901E4FCA894C0"));
}

// RFC 7714 16.1.1 and 16.1.2: an RTP packet encrypted with session key and salt given.
TEST(SrtpAesGcm, RtpPacketMatchesRfc7714) {
  SessionKeys keys{SecretBytes(hex("000102030405060708090a0b0c0d0e0f")), SecretBytes(),
                   SecretBytes(hex("517569642070726f2071756f"))};
  auto transform = make_aes_gcm(fetched(), keys, keys);
  ASSERT_TRUE(transform.has_value()) << transform.error().debug();
  const auto plain =
      hex("8040f17b8041f8d35501a0b2"
          "47616c6c696120657374206f6d6e69732064697669736120696e2070617274657320"
          "74726573");
  const auto expected =
      hex("8040f17b8041f8d35501a0b2"
          "f24de3a3fb34de6cacba861c9d7e4bcabe633bd50d294e6f42a5f47a51c7d19b"
          "36de3adf8833"
          "899d7f27beb16a9152cf765ee4390cce");
  auto packet = plain;
  ASSERT_TRUE((*transform)->protect_rtp(packet, 12, 0x5501a0b2, 0xf17b).has_value());
  EXPECT_EQ(packet, expected);
  ASSERT_TRUE((*transform)->unprotect_rtp(packet, 12, 0x5501a0b2, 0xf17b).has_value());
  EXPECT_EQ(packet, plain);
}

// The index estimate of RFC 3711 appendix A, and the window behind it.
TEST(SrtpRtpIndex, EstimatesAcrossTheWrapAndKeepsTheWindow) {
  RtpIndex index;
  const auto accept = [&](uint16_t sequence) {
    const auto estimate = index.estimate(sequence);
    EXPECT_EQ(index.check(estimate), ReplayVerdict::Fresh) << sequence;
    index.accept(estimate);
    return estimate.index;
  };
  EXPECT_EQ(accept(65530), 65530u);
  EXPECT_EQ(accept(3), 0x10003u) << "the wrap increments the ROC";
  EXPECT_EQ(accept(65534), 65534u) << "a late packet of the previous cycle";
  EXPECT_EQ(index.check(index.estimate(65534)), ReplayVerdict::Replayed);
  EXPECT_EQ(accept(130), 0x10082u);
  EXPECT_EQ(index.check(index.estimate(3)), ReplayVerdict::Replayed) << "127 behind, still in the window";
  EXPECT_EQ(index.check(index.estimate(2)), ReplayVerdict::TooOld) << "128 behind";
  EXPECT_EQ(index.check(index.estimate(4)), ReplayVerdict::Fresh) << "in the window, never seen";
}

// The 48-bit index ends at 2^48 - 1: the next packet would get the keystream of index 0 again.
TEST(SrtpRtpIndex, RefusesTheIndexPastTheLast) {
  RtpIndex index;
  // A stream that has reached its last index (sequence 0xffff of the last rollover count).
  index.accept({RtpIndex::kMax, static_cast<int64_t>(RtpIndex::kMax)});
  const auto next = index.estimate(0);
  EXPECT_EQ(next.index, RtpIndex::kMax + 1);
  EXPECT_EQ(index.check(next), ReplayVerdict::Exhausted);
  EXPECT_EQ(index.check(index.estimate(0x7ffe)), ReplayVerdict::Exhausted) << "the farthest ahead it reads";
  const auto late = index.estimate(0xfff0);
  EXPECT_EQ(late.index, RtpIndex::kMax - 15);
  EXPECT_EQ(index.check(late), ReplayVerdict::Fresh) << "a late packet below the last index still reads";
}

}  // namespace
}  // namespace rtc::srtp
