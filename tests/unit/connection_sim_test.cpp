// Two whole connections below the offer/answer layer (ICE, DTLS, SRTP, RTP and RTCP) on the
// simulated network and clock, deterministic by seed: a clean LAN, two NATs, a lossy and
// reordering path, and a fingerprint that does not match.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../support/sim_peers.hpp"

namespace testing_support {
namespace {

using namespace std::chrono_literals;
using rtc::PeerConnectionState;

constexpr uint16_t kPackets = 100;

rtc::RtpPacket packet(uint16_t i) {
  rtc::RtpPacket p;
  p.header.payload_type = kSimPayloadType;
  p.header.sequence_number = i;
  p.header.timestamp = i * 960u;
  p.header.ssrc = kSimSsrc;
  p.payload.assign(20 + i % 7, static_cast<uint8_t>(i));
  return p;
}

// The sequence numbers of the media packets that `host` sent and the wire lost (RTP keeps its
// header readable under SRTP).
std::set<uint16_t> lost_media(const SimNetwork& net, std::size_t host) {
  std::set<uint16_t> out;
  for (const auto& d : net.lost()) {
    const auto& b = d.bytes;
    if (d.host == host && b.size() > 12 && (b[0] & 0xc0) == 0x80 && (b[1] & 0x7f) == kSimPayloadType) {
      out.insert(static_cast<uint16_t>(b[2] << 8 | b[3]));
    }
  }
  return out;
}

struct Reports {
  int sender = 0;
  int receiver = 0;  // alone or as the blocks of a sender report
  int nacks = 0;
  int transport_cc = 0;
};

Reports count_reports(const std::vector<std::vector<rtc::RtcpPacket>>& compounds) {
  Reports r;
  for (const auto& compound : compounds) {
    for (const auto& p : compound) {
      if (auto* sr = std::get_if<rtc::SenderReport>(&p)) {
        ++r.sender;
        if (!sr->reports.empty()) ++r.receiver;
      }
      if (std::holds_alternative<rtc::ReceiverReport>(p)) ++r.receiver;
      if (std::holds_alternative<rtc::TransportLayerNack>(p)) ++r.nacks;
      if (std::holds_alternative<rtc::TransportLayerCc>(p)) ++r.transport_cc;
    }
  }
  return r;
}

struct Case {
  const char* name;
  WireOptions wire;
  bool forge_fingerprint = false;
  bool connects = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"flat_lan", {.lan = Lan::Flat}},
    {"through_two_nats", {.lan = Lan::EndpointIndependentNat, .latency = 40ms}},
    // A fifth of all datagrams lost, handshake flights included, and up to 30 ms of jitter that
    // reorders packets sent 20 ms apart.
    {"loss_and_reordering",
     {.lan = Lan::EndpointIndependentNat, .latency = 20ms, .jitter = 30ms, .loss = 0.2, .seed = 11}},
    {"forged_fingerprint", {.lan = Lan::Flat}, true, false},
};

class SimConnection : public testing::TestWithParam<Case> {};

TEST_P(SimConnection, CarriesMediaBothWaysOrFailsAsItShould) {
  const Case& c = GetParam();
  SimPeers sim({.wire = c.wire, .forge_fingerprint = c.forge_fingerprint});
  ASSERT_EQ(sim.connect(), c.connects);
  if (!c.connects) {
    // Past the handshake limit: neither side ever connected, and both know it failed.
    sim.run_for(40s);
    for (SimPeer* p : {&sim.offerer(), &sim.answerer()}) {
      EXPECT_FALSE(p->reached(PeerConnectionState::Connected));
      EXPECT_TRUE(p->reached(PeerConnectionState::Failed));
      EXPECT_EQ(p->chain->keys(), rtc::KeyState::Failed);
      // Each side's record says why: the one told the wrong fingerprint found the mismatch.
      ASSERT_TRUE(p->chain->stats().dtls_failure.has_value());
    }
    EXPECT_EQ(sim.offerer().chain->stats().dtls_failure->code(), rtc::ErrorCode::DtlsFingerprintMismatch)
        << sim.offerer().chain->stats().dtls_failure->debug();
    return;
  }

  if (c.wire.loss > 0) {
    // The case is only as strong as the handshake records it lost (DTLS: first byte 20 to 63).
    const auto& lost = sim.network().lost();
    EXPECT_TRUE(std::any_of(lost.begin(), lost.end(), [](const SimNetwork::Datagram& d) {
      return !d.bytes.empty() && d.bytes[0] >= 20 && d.bytes[0] <= 63;
    }));
  }

  for (uint16_t i = 0; i < kPackets; ++i) {
    sim.send_rtp(sim.offerer(), packet(i));
    sim.send_rtp(sim.answerer(), packet(i));
    sim.run_for(20ms);
  }
  sim.run_for(3s);

  const bool lossless = c.wire.loss == 0 && c.wire.jitter == SimDuration::zero();
  for (auto [receiver, sender] :
       {std::pair{&sim.answerer(), &sim.offerer()}, std::pair{&sim.offerer(), &sim.answerer()}}) {
    const auto got = sim.take_received(*receiver);
    // Every packet the wire delivered arrives whole, once; on a clean path in order.
    const auto lost = lost_media(sim.network(), sender->host);
    std::vector<uint16_t> want, seen;
    for (uint16_t i = 0; i < kPackets; ++i) {
      if (!lost.count(i)) want.push_back(i);
    }
    for (const auto& p : got.rtp) {
      seen.push_back(p.header.sequence_number);
      EXPECT_EQ(p.header.ssrc, kSimSsrc);
      EXPECT_EQ(p.header.timestamp, p.header.sequence_number * 960u);
      EXPECT_EQ(p.payload, packet(p.header.sequence_number).payload);
    }
    if (lossless) {
      EXPECT_EQ(seen, want);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, want);
    if (lossless) {
      EXPECT_TRUE(lost.empty());
    }
    // Five seconds of a call: each side reports about once a second, and asks for nothing else
    // (audio has no NACK feedback negotiated, plain packets carry no transport sequence number).
    const auto reports = count_reports(got.rtcp);
    EXPECT_GE(reports.sender, lossless ? 4 : 2);
    EXPECT_GE(reports.receiver, lossless ? 4 : 2);
    EXPECT_LE(reports.sender, 7);
    EXPECT_EQ(reports.nacks, 0);
    EXPECT_EQ(reports.transport_cc, 0);
    // Nothing was refused on a clean path, and nothing failed unseen on any.
    const auto& stats = receiver->chain->stats();
    EXPECT_FALSE(stats.dtls_failure.has_value());
    EXPECT_TRUE(stats.srtp_out_refused.empty());
    EXPECT_EQ(stats.unclassified, 0u);
    if (lossless) {
      EXPECT_TRUE(stats.srtp_in_refused.empty());
      EXPECT_TRUE(stats.send_refused.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SimConnection, testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A sender whose packets carry the negotiated transport-wide sequence number gets congestion
// feedback about every 100 ms while they arrive, and the packets keep the extension.
TEST(SimConnection, SequenceNumberExtensionBringsTransportFeedback) {
  SimPeers sim({.wire = {.lan = Lan::Flat}, .transport_cc = true});
  ASSERT_TRUE(sim.connect());
  constexpr uint16_t kSent = 50;  // one second of packets: ten feedback intervals
  for (uint16_t i = 0; i < kSent; ++i) {
    auto p = packet(i);
    p.header.extension = true;
    p.header.extension_profile = rtc::RtpHeader::kOneByteProfile;
    p.header.extensions = {{kSimTransportCcId, {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}}};
    sim.send_rtp(sim.offerer(), p);
    sim.run_for(20ms);
  }
  sim.run_for(300ms);
  const auto feedback = count_reports(sim.take_received(sim.offerer()).rtcp).transport_cc;
  EXPECT_GE(feedback, 8);
  EXPECT_LE(feedback, 12);
  const auto got = sim.take_received(sim.answerer()).rtp;
  ASSERT_EQ(got.size(), kSent);
  const auto sequence = got.back().header.get_extension(kSimTransportCcId);
  ASSERT_TRUE(sequence.has_value());
  EXPECT_EQ(std::vector<uint8_t>(sequence->begin(), sequence->end()), (std::vector<uint8_t>{0, kSent - 1}));
}

// An authenticated peer that bursts its 100 packets, then floods large SRTCP compounds while the
// receiver does not read: the receiving track holds no more than its bounds, drops and counts the
// RTCP past them, and every one of the 100 packets is still there to be read.
TEST(SimConnection, AnRtcpFloodIsHeldToTheTrackBoundAndTheMediaStillArrives) {
  SimPeers sim({.wire = {.lan = Lan::Flat}});
  ASSERT_TRUE(sim.connect());
  for (uint16_t i = 0; i < kPackets; ++i) sim.send_rtp(sim.offerer(), packet(i));
  std::vector<rtc::RtcpPacket> reports;
  for (uint32_t r = 0; r < 5; ++r) {
    reports.emplace_back(rtc::ReceiverReport{kSimSsrc, std::vector<rtc::ReceptionReport>(31), {}});
  }
  constexpr int kFlood = 4000;
  for (int i = 0; i < kFlood; ++i) {
    std::vector<uint8_t> compound;
    rtc::serialize_rtcp(reports, compound);
    sim.offerer().chain->send_rtcp(compound);
    if (i % 100 == 0) sim.run_for(1ms);
  }
  sim.run_for(100ms);
  const auto& stats = sim.answerer().remote->queue_stats();
  EXPECT_LE(stats.peak_bytes, rtc::TrackQueueBounds::kRtpBytes + rtc::TrackQueueBounds::kOtherBytes);
  EXPECT_GT(stats.dropped_rtcp, kFlood / 2u);
  EXPECT_EQ(stats.dropped_rtp, 0u);
  const auto got = sim.take_received(sim.answerer());
  ASSERT_EQ(got.rtp.size(), kPackets);
  for (uint16_t i = 0; i < kPackets; ++i) EXPECT_EQ(got.rtp[i].header.sequence_number, i);
}

// The same seed gives the same run: the moments of connection and what arrived, to the packet.
TEST(SimConnection, SameSeedSameRun) {
  auto run = [] {
    SimPeers sim({.wire = kCases[2].wire});
    EXPECT_TRUE(sim.connect());
    for (uint16_t i = 0; i < 20; ++i) {
      sim.send_rtp(sim.offerer(), packet(i));
      sim.run_for(20ms);
    }
    sim.run_for(1s);
    std::vector<uint16_t> seen;
    for (const auto& p : sim.take_received(sim.answerer()).rtp) seen.push_back(p.header.sequence_number);
    return std::tuple{sim.offerer().reached(PeerConnectionState::Connected),
                      sim.answerer().reached(PeerConnectionState::Connected), seen};
  };
  EXPECT_EQ(run(), run());
}

}  // namespace
}  // namespace testing_support
