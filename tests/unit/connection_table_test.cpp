// Two whole connections through the real object, SDP included, built with the program's media
// stack, on the simulated network and clock, deterministic by seed: one table of paths and of
// peers that fail, close or vanish, each checked by its states, its media and its statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../support/sim_call.hpp"

namespace testing_support {
namespace {

using namespace std::chrono_literals;
using rtc::PeerConnectionState;

constexpr uint16_t kPackets = 50;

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
    const auto text = " " + from.address().to_string() + " " + std::to_string(from.port()) + " typ ";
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

  for (uint16_t i = 0; i < kPackets; ++i) {
    call.send_rtp(call.offerer(), i);
    call.send_rtp(call.answerer(), i);
    call.run_for(20ms);
  }
  call.run_for(2s);

  const bool lossless = c.options.wire.loss == 0 && c.options.wire.jitter == SimDuration::zero();
  for (SimEnd* e : {&call.offerer(), &call.answerer()}) {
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
    EXPECT_EQ(stats.media.rtp_unroutable, 0u);
    EXPECT_FALSE(stats.ice.remote_candidates.empty());
    if (lossless) {
      EXPECT_TRUE(stats.transport.srtp_in_refused.empty());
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
      // Consent lapses: disconnected first, failed once its lifetime has passed.
      const auto failed = e->reached(PeerConnectionState::Failed);
      ASSERT_TRUE(failed.has_value());
      EXPECT_TRUE(e->reached(PeerConnectionState::Disconnected));
      EXPECT_GE(*failed - cut, 25s);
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

}  // namespace
}  // namespace testing_support
