// Two whole connections through the real object, SDP included, built with the program's media
// stack, on the simulated network and clock, deterministic by seed: one table of paths and of
// peers that fail, close or vanish, each checked by its states, its media, its reports and its
// statistics; then the transport-wide feedback, an RTCP flood and the same run from one seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

#include "../support/sim_call.hpp"
#include "rtc/ice/agent.hpp"

namespace testing_support {
namespace {

using namespace std::chrono_literals;
using rtc::PeerConnectionState;

constexpr uint16_t kPackets = 100;

// The sequence numbers of the media packets that `host` sent and the wire lost (RTP keeps its
// header readable under SRTP).
std::set<uint16_t> lost_media(const SimNetwork& net, std::size_t host) {
  std::set<uint16_t> out;
  for (const auto& d : net.lost()) {
    const auto& b = d.bytes;
    if (d.host == host && b.size() > 12 && (b[0] & 0xc0) == 0x80 && (b[1] & 0x7f) == norvale::kOpusPayloadType) {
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

// The id that `description` gives the transport-wide sequence number, or 0.
int transport_cc_id(const std::string& description) {
  const std::string uri = " " + std::string(rtc::kTransportCcUri);
  const auto at = description.find(uri);
  if (at == std::string::npos) return 0;
  const auto line = description.rfind("a=extmap:", at);
  return line == std::string::npos ? 0 : std::atoi(description.c_str() + line + 9);
}

enum class Outcome {
  Media,       // connects; media flows both ways
  NoPath,      // no pair of candidates works: ICE fails, nothing connects
  Mismatch,    // ICE works, the handshake fails on the fingerprint
  PeerCloses,  // the offerer closes after the media
  Vanishes,    // the path is cut after the media: consent expires
};

struct Case {
  const char* name;
  SimCallOptions options;
  Outcome outcome = Outcome::Media;
  std::size_t min_media = kPackets;  // of kPackets each way
  bool prflx = false;                // the path is one that neither description names
};

const Case kCases[] = {
    {"flat_lan", {.wire = {.lan = Lan::Flat}}},
    {"two_cone_nats", {.wire = {.lan = Lan::EndpointIndependentNat, .latency = 30ms}}},
    {"open_nat_and_symmetric_nat",
     {.wire = {.lan = Lan::SymmetricNat}, .offerer_lan = Lan::OpenNat},
     Outcome::Media,
     kPackets,
     true},
    {"two_symmetric_nats", {.wire = {.lan = Lan::SymmetricNat}}, Outcome::NoPath, 0},
    // A fifth of all datagrams lost, handshake flights included, and up to 30 ms of jitter that
    // reorders packets sent 20 ms apart.
    {"loss_and_jitter",
     {.wire = {.lan = Lan::EndpointIndependentNat, .latency = 20ms, .jitter = 30ms, .loss = 0.2, .seed = 11}},
     Outcome::Media,
     kPackets / 2},
    {"forged_fingerprint", {.wire = {.lan = Lan::Flat}, .forge_fingerprint = true}, Outcome::Mismatch, 0},
    {"peer_closes", {.wire = {.lan = Lan::Flat}}, Outcome::PeerCloses},
    {"peer_vanishes", {.wire = {.lan = Lan::EndpointIndependentNat}}, Outcome::Vanishes},
};

class ConnectionTable : public testing::TestWithParam<Case> {};

// Whether some address the peer was heard from is named in none of its description's candidates.
bool heard_from_unannounced(const SimEnd& e, const SimEnd& peer) {
  return std::any_of(e.heard_from.begin(), e.heard_from.end(), [&](const Endpoint& from) {
    const auto text = " " + from.address_text() + " " + std::to_string(from.port()) + " typ ";
    return peer.description.find(text) == std::string::npos;
  });
}

TEST_P(ConnectionTable, StatesMediaAndRecord) {
  const Case& c = GetParam();
  SimCall call(c.options);
  ASSERT_TRUE(call.negotiate());
  for (SimEnd* e : {&call.offerer(), &call.answerer()}) {
    EXPECT_TRUE(e->negotiation_needed);
    EXPECT_EQ(e->connection->signaling_state(), rtc::SignalingState::Stable);
    // The peer's one audio track, by its mid and the program's SSRC.
    ASSERT_EQ(e->remote_tracks.size(), 1u);
    EXPECT_EQ(e->remote_tracks.front().mid, "0");
    EXPECT_EQ(e->remote_tracks.front().ssrc, norvale::kSendSsrc);
    EXPECT_EQ(e->remote_tracks.front().track_id, "norvale-track");
  }
  const bool connects = c.outcome != Outcome::NoPath && c.outcome != Outcome::Mismatch;
  EXPECT_EQ(call.run_until_true([&] { return call.both(PeerConnectionState::Connected); }, 30s), connects);

  if (!connects) {
    call.run_for(40s);  // past every limit of ICE and of the handshake
    for (SimEnd* e : {&call.offerer(), &call.answerer()}) {
      EXPECT_FALSE(e->reached(PeerConnectionState::Connected));
      EXPECT_TRUE(e->reached(PeerConnectionState::Failed));
      // The keys never come, and each side knows it: a write waiting for them ends.
      EXPECT_EQ(e->connection->keys(), rtc::KeyState::Failed);
      EXPECT_TRUE(e->rtp.empty());
      const auto stats = e->connection->stats();
      if (c.outcome == Outcome::NoPath) {
        EXPECT_EQ(e->ice_states.back(), rtc::IceConnectionState::Failed);
        EXPECT_FALSE(stats.transport.dtls_failure.has_value() &&
                     stats.transport.dtls_failure->code() == rtc::ErrorCode::DtlsFingerprintMismatch);
      }
    }
    if (c.outcome == Outcome::Mismatch) {
      // The side told the wrong fingerprint names the cause.
      for (SimEnd* e : {&call.offerer(), &call.answerer()}) {
        EXPECT_TRUE(e->connection->stats().transport.dtls_failure.has_value());  // each side says why
      }
      const auto stats = call.offerer().connection->stats();
      ASSERT_TRUE(stats.transport.dtls_failure.has_value());
      EXPECT_EQ(stats.transport.dtls_failure->code(), rtc::ErrorCode::DtlsFingerprintMismatch)
          << stats.transport.dtls_failure->debug();
    }
    return;
  }

  if (c.prflx) {
    EXPECT_TRUE(heard_from_unannounced(call.offerer(), call.answerer()));
  }
  if (c.options.wire.loss > 0) {
    // The case is only as strong as the handshake records it lost (DTLS: first byte 20 to 63).
    const auto& lost = call.network().lost();
    EXPECT_TRUE(std::any_of(lost.begin(), lost.end(), [](const SimNetwork::Datagram& d) {
      return !d.bytes.empty() && d.bytes[0] >= 20 && d.bytes[0] <= 63;
    }));
  }

  for (uint16_t i = 0; i < kPackets; ++i) {
    call.send_rtp(call.offerer(), i);
    call.send_rtp(call.answerer(), i);
    call.run_for(20ms);
  }
  call.run_for(3s);

  const bool lossless = c.options.wire.loss == 0 && c.options.wire.jitter == SimDuration::zero();
  for (auto [e, sender] :
       {std::pair{&call.offerer(), &call.answerer()}, std::pair{&call.answerer(), &call.offerer()}}) {
    // Every packet the wire delivered arrives whole, once, through the track's queue; on a clean
    // path in order.
    const auto got = call.take_received(*e);
    const auto lost = lost_media(call.network(), sender->host);
    std::vector<uint16_t> want, seen;
    for (uint16_t i = 0; i < kPackets; ++i) {
      if (!lost.count(i)) want.push_back(i);
    }
    for (const auto& p : got.rtp) {
      seen.push_back(p.header.sequence_number);
      EXPECT_EQ(p.header.ssrc, norvale::kSendSsrc);
      EXPECT_EQ(p.header.timestamp, p.header.sequence_number * 960u);
      EXPECT_EQ(p.payload, SimCall::packet(p.header.sequence_number).payload);
    }
    EXPECT_EQ(seen, e->rtp);
    if (lossless) {
      EXPECT_EQ(seen, want);
      EXPECT_TRUE(lost.empty());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, want);
    // Five seconds of a call: each side reports about once a second, and asks for nothing else
    // (audio has no NACK feedback negotiated, plain packets carry no transport sequence number).
    const auto reports = count_reports(got.rtcp);
    EXPECT_GE(reports.sender, lossless ? 4 : 2);
    EXPECT_GE(reports.receiver, lossless ? 4 : 2);
    EXPECT_LE(reports.sender, 7);
    EXPECT_EQ(reports.nacks, 0);
    EXPECT_EQ(reports.transport_cc, 0);

    // Each packet at most once; on a clean path all of them, in order.
    std::set<uint16_t> unique(e->rtp.begin(), e->rtp.end());
    EXPECT_EQ(unique.size(), e->rtp.size());
    EXPECT_GE(e->rtp.size(), c.min_media);
    EXPECT_EQ(e->rtp_not_at_once, 0u);
    if (lossless) {
      EXPECT_TRUE(std::is_sorted(e->rtp.begin(), e->rtp.end()));
    }
    EXPECT_GT(e->rtcp, 0u);  // the reports of two seconds and more
    const auto stats = e->connection->stats();
    EXPECT_FALSE(stats.transport.dtls_failure.has_value());
    EXPECT_EQ(stats.transport.early_dtls_dropped, 0u);
    EXPECT_EQ(stats.transport.media_before_keys, 0u);
    EXPECT_TRUE(stats.transport.srtp_out_refused.empty());
    EXPECT_EQ(stats.transport.unclassified, 0u);
    EXPECT_EQ(stats.media.rtp_unroutable, 0u);
    EXPECT_EQ(stats.media.outputs_dropped, 0u);  // the bound is for an owner that stopped draining
    EXPECT_FALSE(stats.ice.remote_candidates.empty());
    if (lossless) {
      EXPECT_TRUE(stats.transport.srtp_in_refused.empty());
      EXPECT_TRUE(stats.transport.send_refused.empty());
    }
  }

  if (c.outcome == Outcome::PeerCloses) {
    call.close(call.offerer());
    const SimTime closed = call.now();
    call.run_for(2s);
    EXPECT_EQ(call.offerer().state(), PeerConnectionState::Closed);
    EXPECT_EQ(call.offerer().connection->signaling_state(), rtc::SignalingState::Closed);
    // The peer's close reached the other side: its track ends after the grace for late packets.
    ASSERT_TRUE(call.answerer().tracks_closed.has_value());
    EXPECT_GE(*call.answerer().tracks_closed - closed, rtc::MediaRouter::kPeerCloseGrace);
    EXPECT_LT(*call.answerer().tracks_closed - closed, 1s);
  }
  if (c.outcome == Outcome::Vanishes) {
    call.network().cut = true;
    const SimTime cut = call.now();
    call.run_for(40s);
    for (SimEnd* e : {&call.offerer(), &call.answerer()}) {
      // Consent lapses: disconnected first, failed once its lifetime has passed since the last
      // answered check, which came at most one jittered interval (a fifth longer) before the cut.
      using Timing = rtc::ice::AgentTiming;
      const auto failed = e->reached(PeerConnectionState::Failed);
      ASSERT_TRUE(failed.has_value());
      EXPECT_TRUE(e->reached(PeerConnectionState::Disconnected));
      EXPECT_GE(*failed - cut, Timing::kConsentLifetime - Timing::kConsentInterval * 6 / 5);
      EXPECT_LE(*failed - cut, Timing::kConsentLifetime + 1s);
      EXPECT_FALSE(e->tracks_closed.has_value());  // the peer never said goodbye
    }
  }
}

// The events come in the order the handler is told them, which the program's lines follow:
// each side's signalling change before what the description set going, the peer's track as soon
// as its description is applied, the candidates between the gathering states.
TEST(ConnectionEvents, ComeInTheirOrder) {
  SimCall call({.wire = {.lan = Lan::EndpointIndependentNat}});
  ASSERT_TRUE(call.negotiate());
  ASSERT_TRUE(call.run_until_true([&] { return call.both(PeerConnectionState::Connected); }, 30s));
  const std::vector<std::string> offerer = {"negotiation-needed",    "signaling HaveLocalOffer",
                                            "gathering Gathering",   "candidate",
                                            "candidates-end",        "gathering Complete",
                                            "signaling Stable",      "track",
                                            "connection Connecting", "ice Checking",
                                            "ice Connected",         "connection Connected"};
  const std::vector<std::string> answerer = {"negotiation-needed",
                                             "signaling HaveRemoteOffer",
                                             "track",
                                             "signaling Stable",
                                             "gathering Gathering",
                                             "candidate",
                                             "candidates-end",
                                             "gathering Complete",
                                             "connection Connecting",
                                             "ice Checking",
                                             "ice Connected",
                                             "connection Connected"};
  EXPECT_EQ(call.offerer().log, offerer);
  EXPECT_EQ(call.answerer().log, answerer);
}

INSTANTIATE_TEST_SUITE_P(Paths, ConnectionTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The program's own descriptions negotiate the transport-wide sequence number: a sender whose
// packets carry it gets congestion feedback about every 100 ms while they arrive, and the packets
// keep the extension.
TEST(ConnectionFeedback, SequenceNumberExtensionBringsTransportFeedback) {
  SimCall call({.wire = {.lan = Lan::Flat}});
  ASSERT_TRUE(call.negotiate());
  ASSERT_TRUE(call.run_until_true([&] { return call.both(PeerConnectionState::Connected); }, 30s));
  const int id = transport_cc_id(call.offerer().description);
  ASSERT_GT(id, 0) << call.offerer().description;
  EXPECT_EQ(transport_cc_id(call.answerer().description), id);
  constexpr uint16_t kSent = 50;  // one second of packets: ten feedback intervals
  for (uint16_t i = 0; i < kSent; ++i) {
    auto p = SimCall::packet(i);
    p.header.extension = true;
    p.header.extension_profile = rtc::RtpHeader::kOneByteProfile;
    p.header.extensions = {{static_cast<uint8_t>(id), {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}}};
    call.send_rtp(call.offerer(), std::move(p));
    call.run_for(20ms);
  }
  call.run_for(300ms);
  const auto feedback = count_reports(call.take_received(call.offerer()).rtcp).transport_cc;
  EXPECT_GE(feedback, 8);
  EXPECT_LE(feedback, 12);
  const auto got = call.take_received(call.answerer()).rtp;
  ASSERT_EQ(got.size(), kSent);
  const auto sequence = got.back().header.get_extension(static_cast<uint8_t>(id));
  ASSERT_TRUE(sequence.has_value());
  EXPECT_EQ(std::vector<uint8_t>(sequence->begin(), sequence->end()), (std::vector<uint8_t>{0, kSent - 1}));
}

// An authenticated peer that bursts its 100 packets, then floods large SRTCP compounds while the
// receiver does not read: the receiving track holds no more than its bounds, drops and counts the
// RTCP past them, and every one of the 100 packets is still there to be read.
TEST(ConnectionFlood, AnRtcpFloodIsHeldToTheTrackBoundAndTheMediaStillArrives) {
  SimCall call({.wire = {.lan = Lan::Flat}});
  ASSERT_TRUE(call.negotiate());
  ASSERT_TRUE(call.run_until_true([&] { return call.both(PeerConnectionState::Connected); }, 30s));
  for (uint16_t i = 0; i < kPackets; ++i) call.send_rtp(call.offerer(), i);
  std::vector<rtc::RtcpPacket> reports;
  for (uint32_t r = 0; r < 5; ++r) {
    reports.emplace_back(rtc::ReceiverReport{norvale::kSendSsrc, std::vector<rtc::ReceptionReport>(31), {}});
  }
  constexpr int kFlood = 4000;
  for (int i = 0; i < kFlood; ++i) {
    ASSERT_TRUE(call.write_rtcp(call.offerer(), reports));
    if (i % 100 == 0) call.run_for(1ms);
  }
  call.run_for(100ms);
  ASSERT_TRUE(call.answerer().remote);
  const auto& stats = call.answerer().remote->queue_stats();
  EXPECT_LE(stats.peak_bytes, rtc::TrackQueueBounds::kRtpBytes + rtc::TrackQueueBounds::kOtherBytes);
  EXPECT_GT(stats.dropped_rtcp, kFlood / 2u);
  EXPECT_EQ(stats.dropped_rtp, 0u);
  const auto got = call.take_received(call.answerer());
  ASSERT_EQ(got.rtp.size(), kPackets);
  for (uint16_t i = 0; i < kPackets; ++i) EXPECT_EQ(got.rtp[i].header.sequence_number, i);
}

// The same seed gives the same run: the moments of connection and what arrived, to the packet.
TEST(ConnectionSeed, SameSeedSameRun) {
  const auto lossy = std::find_if(std::begin(kCases), std::end(kCases),
                                  [](const Case& c) { return std::string(c.name) == "loss_and_jitter"; });
  ASSERT_NE(lossy, std::end(kCases));
  auto run = [&] {
    SimCall call(lossy->options);
    EXPECT_TRUE(call.negotiate());
    EXPECT_TRUE(call.run_until_true([&] { return call.both(PeerConnectionState::Connected); }, 30s));
    for (uint16_t i = 0; i < 20; ++i) {
      call.send_rtp(call.offerer(), i);
      call.run_for(20ms);
    }
    call.run_for(1s);
    std::vector<uint16_t> seen;
    for (const auto& p : call.take_received(call.answerer()).rtp) seen.push_back(p.header.sequence_number);
    return std::tuple{call.offerer().reached(PeerConnectionState::Connected),
                      call.answerer().reached(PeerConnectionState::Connected), seen};
  };
  EXPECT_EQ(run(), run());
}

// Once closed, every command that would change the session is refused with the same words,
// whichever description it carries, and the state stays Closed.
TEST(ConnectionClosed, RefusesEveryDescriptionAndTrack) {
  SimCall call({.wire = {.lan = Lan::Flat}});
  ASSERT_TRUE(call.negotiate());
  auto& c = *call.offerer().connection;
  const auto offer = call.answerer().connection->create_offer();
  ASSERT_TRUE(offer.has_value());
  call.close(call.offerer());
  ASSERT_TRUE(c.closed());
  const std::string closed = R"(InvalidState("peer connection is closed"))";
  const rtc::SessionDescription rollback{rtc::SdpType::Rollback, ""};
  EXPECT_EQ(c.set_remote_description(call.instant(), *offer).error().debug(), closed);
  EXPECT_EQ(c.set_local_description(call.instant(), *offer).error().debug(), closed);
  EXPECT_EQ(c.set_remote_description(call.instant(), rollback).error().debug(), closed);
  EXPECT_EQ(c.set_local_description(call.instant(), rollback).error().debug(), closed);
  EXPECT_EQ(c.create_offer().error().debug(), closed);
  EXPECT_EQ(c.create_answer().error().debug(), closed);
  EXPECT_EQ(c.add_track(norvale::make_track()->info()).error().debug(), closed);
  EXPECT_EQ(c.signaling_state(), rtc::SignalingState::Closed);
}

// The descriptions carry the identity the connection was given, so that a run is fixed by its
// seed; a drawn one has the shape a real connection's has.
TEST(ConnectionIdentity, TheDescriptionsCarryTheGivenOneAndADrawnOneHasItsShape) {
  SimCall call({.wire = {.lan = Lan::Flat, .seed = 5}});
  ASSERT_TRUE(call.negotiate());
  for (const auto* e : {&call.offerer(), &call.answerer()}) {
    const auto seed = e == &call.offerer() ? 11 : 12;
    auto cname = "sim" + std::to_string(seed);
    cname.resize(16, 'x');
    EXPECT_NE(e->description.find("\r\no=- " + std::to_string(seed) + " 1 IN IP4 "), std::string::npos)
        << e->description;
    EXPECT_NE(e->description.find(" cname:" + cname + "\r\n"), std::string::npos) << e->description;
  }

  std::set<std::string> cnames;
  std::set<uint64_t> ids;
  for (int i = 0; i < 64; ++i) {
    const auto drawn = rtc::random_session_identity();
    EXPECT_LT(drawn.session_id, uint64_t{1} << 62);  // positive in a signed 64-bit reader
    EXPECT_EQ(drawn.session_version, 1u);
    ASSERT_EQ(drawn.cname.size(), 16u);
    EXPECT_TRUE(std::all_of(drawn.cname.begin(), drawn.cname.end(), [](char c) { return std::isalnum(c) != 0; }))
        << drawn.cname;
    cnames.insert(drawn.cname);
    ids.insert(drawn.session_id);
  }
  EXPECT_EQ(cnames.size(), 64u);
  EXPECT_EQ(ids.size(), 64u);
}

}  // namespace
}  // namespace testing_support
