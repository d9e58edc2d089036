// Two peer connections of the stack talking over loopback: offer/answer, ICE, DTLS-SRTP, RTP and
// RTCP in both directions with the same SSRC, a forged fingerprint, and the signalling rules.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <cstring>
#include <mutex>

#include "../support/eventually.hpp"
#include "rtc/media/interceptor.hpp"
#include "webrtc/peer_connection.hpp"
#include "webrtc/runtime.hpp"

namespace rtc {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing_support::eventually;

constexpr uint32_t kSsrc = 0x13572468;

// ASSERT_* cannot leave a coroutine; this can.
#define CO_ASSERT(cond)                  \
  do {                                   \
    if (!(cond)) {                       \
      ADD_FAILURE() << "failed: " #cond; \
      co_return;                         \
    }                                    \
  } while (0)

class RecordingHandler : public PeerConnectionEventHandler {
 public:
  asio::awaitable<void> on_ice_gathering_state_change(IceGatheringState s) override {
    std::lock_guard lock(mutex);
    gathering.push_back(s);
    co_return;
  }
  asio::awaitable<void> on_peer_connection_state_change(PeerConnectionState s) override {
    std::lock_guard lock(mutex);
    states.push_back(s);
    co_return;
  }
  asio::awaitable<void> on_track(std::shared_ptr<TrackRemote> t) override {
    std::lock_guard lock(mutex);
    tracks.push_back(std::move(t));
    co_return;
  }
  bool saw(PeerConnectionState s) {
    std::lock_guard lock(mutex);
    return std::find(states.begin(), states.end(), s) != states.end();
  }
  bool gathered() {
    std::lock_guard lock(mutex);
    return std::find(gathering.begin(), gathering.end(), IceGatheringState::Complete) != gathering.end();
  }
  std::shared_ptr<TrackRemote> track() {
    std::lock_guard lock(mutex);
    return tracks.empty() ? nullptr : tracks.front();
  }

  std::mutex mutex;
  std::vector<IceGatheringState> gathering;
  std::vector<PeerConnectionState> states;
  std::vector<std::shared_ptr<TrackRemote>> tracks;
};

struct Side {
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<PeerConnection> pc;
  std::shared_ptr<TrackLocalStaticRtp> track;
};

// A connection on loopback with one audio track added; `handler`, when given, hears its events.
asio::awaitable<Side> make_side(std::shared_ptr<RecordingHandler> handler = nullptr) {
  Side side;
  if (handler) side.handler = std::move(handler);
  MediaEngine engine;
  EXPECT_TRUE(engine.register_codec({{"audio/opus", 48000, 2, "", {}}, 111, ""}, CodecKind::Audio).has_value());
  auto registry = register_default_interceptors(InterceptorRegistry{}, engine);
  EXPECT_TRUE(registry.has_value());
  PeerConnectionBuilder builder;
  builder.with_media_engine(std::move(engine))
      .with_interceptor_registry(std::move(*registry))
      .with_handler(side.handler)
      .with_udp_addrs({"127.0.0.1:0"});
  auto pc = co_await builder.build();
  EXPECT_TRUE(pc.has_value()) << pc.error().debug();
  side.pc = std::move(*pc);
  RtpEncoding encoding;
  encoding.ssrc = kSsrc;
  encoding.codec = {"audio/opus", 48000, 2, "", {}};
  side.track = std::make_shared<TrackLocalStaticRtp>(
      MediaStreamTrackInfo{"stream", "track", "label", MediaKind::Audio, {encoding}});
  EXPECT_TRUE((co_await side.pc->add_track(side.track)).has_value());
  co_return side;
}

// Offer/answer between the two; `tamper` may change the answer before the offerer applies it.
asio::awaitable<void> negotiate(Side& a, Side& b, std::function<void(std::string&)> tamper = {}) {
  auto offer = co_await a.pc->create_offer();
  EXPECT_TRUE(offer.has_value());
  EXPECT_TRUE((co_await a.pc->set_local_description(*offer)).has_value());
  EXPECT_TRUE(co_await eventually([&] { return a.handler->gathered(); }));
  auto full_offer = co_await a.pc->local_description();
  EXPECT_TRUE(full_offer.has_value());
  EXPECT_NE(full_offer->sdp.find("a=candidate:"), std::string::npos);
  EXPECT_NE(full_offer->sdp.find("a=end-of-candidates"), std::string::npos);

  EXPECT_TRUE((co_await b.pc->set_remote_description(*full_offer)).has_value());
  auto answer = co_await b.pc->create_answer();
  EXPECT_TRUE(answer.has_value());
  EXPECT_TRUE((co_await b.pc->set_local_description(*answer)).has_value());
  EXPECT_TRUE(co_await eventually([&] { return b.handler->gathered(); }));
  auto full_answer = co_await b.pc->local_description();
  EXPECT_TRUE(full_answer.has_value());
  if (tamper) tamper(full_answer->sdp);
  EXPECT_TRUE((co_await a.pc->set_remote_description(*full_answer)).has_value());
}

// Whether both sides have reached Connected, waiting for it within the usual limit.
asio::awaitable<bool> both_connected(Side& a, Side& b) {
  co_return co_await eventually(
      [&] { return a.handler->saw(PeerConnectionState::Connected) && b.handler->saw(PeerConnectionState::Connected); });
}

// Changes one digit of the answer's fingerprint, so the handshake must fail.
void forge_fingerprint(std::string& sdp) {
  auto at = sdp.find("a=fingerprint:sha-256 ");
  ASSERT_NE(at, std::string::npos);
  char& digit = sdp[at + 22];
  digit = digit == 'A' ? 'B' : 'A';
}

RtpPacket packet(uint16_t i) {
  RtpPacket p;
  p.header.payload_type = 111;
  p.header.sequence_number = i;
  p.header.timestamp = i * 960u;
  p.header.ssrc = kSsrc;
  p.payload.assign(20 + i % 7, static_cast<uint8_t>(i));
  return p;
}

struct RtcpSeen {
  int packets = 0;  // RTCP events
  int sender_reports = 0;
  int receiver_reports = 0;  // receiver reports, alone or inside sender reports' blocks
  int nacks = 0;
  int transport_cc = 0;
};

void tally(const std::vector<RtcpPacket>& packets, RtcpSeen& seen) {
  ++seen.packets;
  for (const auto& p : packets) {
    if (std::holds_alternative<SenderReport>(p)) ++seen.sender_reports;
    if (std::holds_alternative<ReceiverReport>(p)) ++seen.receiver_reports;
    if (std::holds_alternative<TransportLayerNack>(p)) ++seen.nacks;
    if (std::holds_alternative<TransportLayerCc>(p)) ++seen.transport_cc;
  }
}

// Reads events until `count` RTP packets came or `limit` passed; counts RTCP on the way.
asio::awaitable<std::pair<std::vector<RtpPacket>, RtcpSeen>> read_rtp(std::shared_ptr<TrackRemote> track, int count,
                                                                      std::chrono::milliseconds limit) {
  std::vector<RtpPacket> got;
  RtcpSeen rtcp;
  const auto deadline = TrackRemote::Clock::now() + limit;
  while (static_cast<int>(got.size()) < count) {
    // The limit runs on the track's strand: raced from this thread it would cancel a wait that
    // the strand completes at the same moment.
    auto next = co_await track->next_event_until(deadline);
    if (!next) break;
    auto& event = *next;
    if (!event) break;
    if (auto* r = std::get_if<TrackEvent::Rtp>(&event->value)) got.push_back(std::move(r->packet));
    if (auto* r = std::get_if<TrackEvent::Rtcp>(&event->value)) tally(r->packets, rtcp);
  }
  co_return std::make_pair(std::move(got), rtcp);
}

TEST(PeerConnection, ConnectsAndCarriesMediaBothWaysWithTheSameSsrc) {
  Runtime runtime(2);
  runtime.block_on([]() -> asio::awaitable<void> {
    auto a = co_await make_side();
    auto b = co_await make_side();
    // Before the descriptions are applied the track refuses.
    auto early = co_await a.track->write_rtp(packet(0));
    CO_ASSERT(!early.has_value());
    EXPECT_EQ(early.error().debug(), "Other(\"track is not binding yet\")");
    const std::vector<RtcpPacket> goodbye{Goodbye{{0x5eed5eed}, "own rtcp"}};
    auto early_rtcp = co_await a.pc->write_rtcp(goodbye);
    CO_ASSERT(!early_rtcp.has_value());
    EXPECT_EQ(early_rtcp.error().code(), ErrorCode::InvalidState);

    co_await negotiate(a, b);
    // Each side announces the peer's track on applying the remote description, before media.
    EXPECT_TRUE(co_await eventually([&] { return a.handler->track() && b.handler->track(); }, 1s));
    EXPECT_TRUE(co_await both_connected(a, b));
    EXPECT_EQ(a.handler->gathering,
              (std::vector<IceGatheringState>{IceGatheringState::Gathering, IceGatheringState::Complete}));

    for (uint16_t i = 0; i < 100; ++i) {
      EXPECT_TRUE((co_await a.track->write_rtp(packet(i))).has_value());
      EXPECT_TRUE((co_await b.track->write_rtp(packet(i))).has_value());
    }
    for (auto* side : {&a, &b}) {
      auto [got, rtcp] = co_await read_rtp(side->handler->track(), 100, 5s);
      CO_ASSERT(got.size() == 100u);
      for (uint16_t i = 0; i < 100; ++i) {
        EXPECT_EQ(got[i].header.sequence_number, i);
        EXPECT_EQ(got[i].header.timestamp, i * 960u);
        EXPECT_EQ(got[i].header.ssrc, kSsrc);
        EXPECT_EQ(got[i].payload, packet(i).payload);
      }
    }
    // How often the reports come, and what else is fed back, is shown on the simulated clock
    // (connection_table_test.cpp).

    // What the connection refuses is counted by kind: a forged SRTP packet, a forged SRTCP one,
    // a datagram of no kind we speak. The peer's one loopback candidate was used.
    auto forged = packet(500).serialize();  // a number not seen yet, else it is a replay
    forged.resize(forged.size() + 10, 0xab);
    // Named first: GCC 12 mishandles temporaries that live across a co_await.
    std::vector<uint8_t> forged_rtcp(40, 9);
    forged_rtcp[0] = 0x80;
    forged_rtcp[1] = 0xc8;
    forged_rtcp[3] = 0x01;
    // The E flag of the SRTCP index where either profile has it: before the tag, or last.
    forged_rtcp[26] = forged_rtcp[36] = 0x80;
    std::vector<uint8_t> stray{0xff, 0x00};
    co_await b.pc->inject_datagram(forged);
    co_await b.pc->inject_datagram(forged_rtcp);
    co_await b.pc->inject_datagram(stray);
    const auto stats = co_await b.pc->stats();
    const std::map<ErrorCode, uint64_t> refused{{ErrorCode::SrtpAuthFailed, 2}};
    const std::map<ice::CandidateVerdict, uint64_t> candidates{{ice::CandidateVerdict::Use, 1}};
    EXPECT_EQ(stats.transport.srtp_in_refused, refused);
    EXPECT_EQ(stats.transport.unclassified, 1u);
    EXPECT_EQ(stats.ice.remote_candidates, candidates);
    EXPECT_FALSE(stats.transport.dtls_failure.has_value());

    // The application's own RTCP reaches the peer's track as it was written.
    EXPECT_TRUE((co_await a.pc->write_rtcp(goodbye)).has_value());
    bool heard = false;
    const auto deadline = TrackRemote::Clock::now() + 5s;
    while (!heard) {
      auto next = co_await b.handler->track()->next_event_until(deadline);
      if (!next || !*next) break;
      if (auto* r = std::get_if<TrackEvent::Rtcp>(&(*next)->value)) heard = r->packets == goodbye;
    }
    EXPECT_TRUE(heard);

    EXPECT_TRUE((co_await a.pc->close()).has_value());
    EXPECT_TRUE((co_await a.pc->close()).has_value());  // twice is harmless
    EXPECT_TRUE(a.handler->saw(PeerConnectionState::Closed));
    auto after = co_await a.track->write_rtp(packet(1));
    CO_ASSERT(!after.has_value());
    EXPECT_EQ(after.error().debug(), "Other(\"track is not bound to a peer connection any more\")");
    auto ended = co_await read_rtp(a.handler->track(), 1, 2s);
    EXPECT_TRUE(ended.first.empty());
  }());
}

// Whether the track's event stream closes within `limit`, whatever it carries before.
asio::awaitable<bool> ends_within(std::shared_ptr<TrackRemote> track, std::chrono::milliseconds limit) {
  const auto deadline = TrackRemote::Clock::now() + limit;
  for (int events = 0; events < 100'000; ++events) {
    auto next = co_await track->next_event_until(deadline);
    if (!next) co_return false;  // the limit passed
    if (!*next) co_return true;
  }
  co_return false;
}

// The peer's close (its DTLS close_notify) ends the track it sent us, after the short grace for
// packets it overtook; without it the track would only end once consent expired, half a minute on.
TEST(PeerConnection, ThePeersCloseEndsItsTrackOnOurSide) {
  Runtime runtime(2);
  runtime.block_on([]() -> asio::awaitable<void> {
    auto a = co_await make_side();
    auto b = co_await make_side();
    co_await negotiate(a, b);
    EXPECT_TRUE(co_await both_connected(a, b));
    auto theirs = b.handler->track();
    CO_ASSERT(theirs);
    EXPECT_TRUE((co_await a.pc->close()).has_value());
    EXPECT_TRUE(co_await ends_within(theirs, 5s));
    EXPECT_FALSE(b.handler->saw(PeerConnectionState::Closed));  // b itself is still open
    EXPECT_TRUE((co_await b.pc->close()).has_value());
  }());
}

// RFC 8122 lets a peer list several fingerprints. Hashes this stack does not compute (SHA-1, or
// one it has never heard of) are passed over and do not refuse the description; of the others
// only the strongest is checked, so a wrong SHA-512 line is not excused by a right SHA-256 one.
TEST(PeerConnection, ChecksTheStrongestFingerprintAmongSeveral) {
  struct Case {
    const char* name;
    const char* extra;  // lines put before the SHA-256 one
    bool connects;
  };
  std::string wrong_sha512 = "a=fingerprint:sha-512 ";
  for (int i = 0; i < 64; ++i) wrong_sha512 += i == 0 ? "0A" : ":0A";
  const std::string weak =
      "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33\r\n"
      "a=fingerprint:x-hash 0A:0B\r\n";
  wrong_sha512 += "\r\n";
  const Case cases[] = {{"weaker and unknown hashes", weak.c_str(), true},
                        {"a wrong stronger hash", wrong_sha512.c_str(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime runtime(2);
    runtime.block_on([&c]() -> asio::awaitable<void> {
      auto a = co_await make_side();
      auto b = co_await make_side();
      co_await negotiate(a, b, [&c](std::string& sdp) {
        for (auto at = sdp.find("a=fingerprint:sha-256 "); at != std::string::npos;
             at = sdp.find("a=fingerprint:sha-256 ", at + std::strlen(c.extra) + 1)) {
          sdp.insert(at, c.extra);
        }
      });
      const auto final_state = c.connects ? PeerConnectionState::Connected : PeerConnectionState::Failed;
      EXPECT_TRUE(co_await eventually([&] { return a.handler->saw(final_state); }));
      EXPECT_EQ(a.handler->saw(PeerConnectionState::Connected), c.connects);
    }());
  }
}

// Without any hash it computes, the description is refused by the first one's name.
TEST(PeerConnection, RefusesADescriptionWithoutASupportedFingerprint) {
  Runtime runtime(2);
  runtime.block_on([]() -> asio::awaitable<void> {
    auto a = co_await make_side();
    auto b = co_await make_side();
    auto offer = co_await a.pc->create_offer();
    CO_ASSERT(offer.has_value());
    std::string sdp = offer->sdp;
    const std::string sha1 = "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33";
    for (auto at = sdp.find("a=fingerprint:sha-256"); at != std::string::npos; at = sdp.find("a=fingerprint:sha-256")) {
      sdp.replace(at, sdp.find("\r\n", at) - at, sha1);
    }
    SessionDescription weaker_only{SdpType::Offer, sdp};
    auto refused = co_await b.pc->set_remote_description(weaker_only);
    CO_ASSERT(!refused.has_value());
    EXPECT_EQ(refused.error().debug(), "UnsupportedFingerprintAlgorithm { algorithm: \"sha-1\" }");
  }());
}

TEST(PeerConnection, RefusesADescriptionOfTheWrongTypeForTheState) {
  Runtime runtime(2);
  runtime.block_on([]() -> asio::awaitable<void> {
    auto a = co_await make_side();
    auto b = co_await make_side();
    auto offer = co_await a.pc->create_offer();
    // An answer in Stable: no transition leads there.
    // Arguments are named: GCC 12 mishandles temporaries that live across a co_await.
    SessionDescription as_answer{SdpType::Answer, offer->sdp};
    auto refused = co_await b.pc->set_remote_description(as_answer);
    CO_ASSERT(!refused.has_value());
    EXPECT_EQ(refused.error().debug(),
              "InvalidSignalingTransition { from: Stable, operation: SetRemote, description_type: \"answer\" }");
    // Its own offer handed back as the remote one while it has a local offer.
    EXPECT_TRUE((co_await a.pc->set_local_description(*offer)).has_value());
    auto own = co_await a.pc->set_remote_description(*offer);
    CO_ASSERT(!own.has_value());
    EXPECT_EQ(own.error().name(), "InvalidSignalingTransition");
    EXPECT_EQ(co_await a.pc->signaling_state(), SignalingState::HaveLocalOffer);
    // Unusable text is an error, not a crash.
    SessionDescription nonsense{SdpType::Offer, "v=1\r\nnonsense"};
    auto garbage = co_await b.pc->set_remote_description(nonsense);
    EXPECT_FALSE(garbage.has_value());
  }());
}

// A description of the right type in the wrong state is refused by name and changes nothing:
// an answer applied a second time by either side, and answers where no offer is pending. The pair
// that was applied still connects, with one remote track each.
TEST(PeerConnection, AnAnswerAppliedTwiceOrOutOfTurnIsRefused) {
  Runtime runtime(2);
  runtime.block_on([]() -> asio::awaitable<void> {
    // a and b negotiate in full; c and d stop halfway, with an offer pending.
    auto a = co_await make_side();
    auto b = co_await make_side();
    auto c = co_await make_side();
    auto d = co_await make_side();
    auto offer = co_await c.pc->create_offer();
    CO_ASSERT(offer.has_value());
    CO_ASSERT((co_await c.pc->set_local_description(*offer)).has_value());   // c: HaveLocalOffer
    CO_ASSERT((co_await d.pc->set_remote_description(*offer)).has_value());  // d: HaveRemoteOffer
    co_await negotiate(a, b);
    auto answer = co_await b.pc->local_description();
    CO_ASSERT(answer.has_value() && answer->type == SdpType::Answer);

    struct Case {
      const char* name;
      PeerConnection* pc;
      bool remote;
      const char* refusal;
      SignalingState stays;
    };
    const Case cases[] = {
        {"the offerer again", a.pc.get(), true,
         "InvalidSignalingTransition { from: Stable, operation: SetRemote, description_type: \"answer\" }",
         SignalingState::Stable},
        {"the answerer again", b.pc.get(), false,
         "InvalidSignalingTransition { from: Stable, operation: SetLocal, description_type: \"answer\" }",
         SignalingState::Stable},
        {"as our own beside our offer", c.pc.get(), false,
         "InvalidSignalingTransition { from: HaveLocalOffer, operation: SetLocal, description_type: \"answer\" }",
         SignalingState::HaveLocalOffer},
        {"from the peer beside its offer", d.pc.get(), true,
         "InvalidSignalingTransition { from: HaveRemoteOffer, operation: SetRemote, description_type: \"answer\" }",
         SignalingState::HaveRemoteOffer},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      Status refused;
      if (k.remote) {
        refused = co_await k.pc->set_remote_description(*answer);
      } else {
        refused = co_await k.pc->set_local_description(*answer);
      }
      CO_ASSERT(!refused.has_value());
      EXPECT_EQ(refused.error().debug(), k.refusal);
      EXPECT_EQ(co_await k.pc->signaling_state(), k.stays);
    }

    EXPECT_TRUE(co_await both_connected(a, b));
    // Drained through the strand: any event of the refused calls would have come by now.
    (void)co_await a.pc->connection_state();
    (void)co_await b.pc->connection_state();
    for (auto* side : {&a, &b}) {
      EXPECT_FALSE(side->handler->saw(PeerConnectionState::Failed));
      std::lock_guard lock(side->handler->mutex);
      EXPECT_EQ(side->handler->tracks.size(), 1u);
    }
  }());
}

// A handler that calls back into the connection from an event finds the operation that caused
// the event complete, and a close from there makes Closed the last state the handler hears.
TEST(PeerConnection, AHandlerThatClosesOnAnEventDoesNotCutTheOperationShort) {
  class ClosingHandler : public RecordingHandler {
   public:
    asio::awaitable<void> on_signaling_state_change(SignalingState s) override {
      auto connection = pc.lock();
      if (s != SignalingState::Stable || !connection) co_return;
      // What the connection says at this event: the answer that made it Stable is applied whole.
      auto state = co_await connection->connection_state();
      {
        std::lock_guard lock(mutex);
        state_at_stable = state;
      }
      co_await connection->close();
    }
    std::weak_ptr<PeerConnection> pc;
    std::optional<PeerConnectionState> state_at_stable;
  };
  Runtime runtime(2);
  runtime.block_on([]() -> asio::awaitable<void> {
    auto closer = std::make_shared<ClosingHandler>();
    // Named: GCC 12 mishandles temporaries that live across a co_await.
    std::shared_ptr<RecordingHandler> handler = closer;
    auto a = co_await make_side(handler);
    auto b = co_await make_side();
    closer->pc = a.pc;
    co_await negotiate(a, b);  // the answer, applied by a, brings a to Stable
    EXPECT_TRUE(co_await eventually([&] { return closer->saw(PeerConnectionState::Closed); }));
    // An event would be queued on the connection's strand before this call runs there: once it
    // returns, whatever was to come has come.
    (void)co_await a.pc->connection_state();
    std::lock_guard lock(closer->mutex);
    // Connecting at least: the checks had started when the handler looked.
    EXPECT_EQ(closer->state_at_stable, PeerConnectionState::Connecting);
    CO_ASSERT(!closer->states.empty());
    EXPECT_EQ(closer->states.back(), PeerConnectionState::Closed);
  }());
}

// A packet written while the handshake is still to come must not wait forever when the handshake
// fails: the write ends with an error.
TEST(PeerConnection, AWriteWaitingForKeysEndsWhenTheHandshakeFails) {
  Runtime runtime(2);
  runtime.block_on([]() -> asio::awaitable<void> {
    auto a = co_await make_side();
    auto b = co_await make_side();
    co_await negotiate(a, b, forge_fingerprint);
    auto done = std::make_shared<std::atomic<int>>(0);  // 1: written, 2: refused
    // Named first: GCC 12 mishandles temporaries that live across a co_await.
    auto executor = co_await asio::this_coro::executor;
    auto write = [track = a.track, done]() -> asio::awaitable<void> {
      auto written = co_await track->write_rtp(packet(0));
      *done = written ? 1 : 2;
    };
    asio::co_spawn(executor, std::move(write), asio::detached);
    EXPECT_TRUE(co_await eventually([&] { return a.handler->saw(PeerConnectionState::Failed); }));
    EXPECT_TRUE(co_await eventually([&] { return done->load() != 0; }, 2s));
    EXPECT_EQ(done->load(), 2);
    // The connection's record names the cause, which the state alone does not.
    const auto stats = co_await a.pc->stats();
    CO_ASSERT(stats.transport.dtls_failure.has_value());
    EXPECT_EQ(stats.transport.dtls_failure->code(), ErrorCode::DtlsFingerprintMismatch)
        << stats.transport.dtls_failure->debug();
  }());
}

std::size_t sections(const std::string& sdp) {
  std::size_t n = 0;
  for (auto at = sdp.find("\r\nm="); at != std::string::npos; at = sdp.find("\r\nm=", at + 1)) ++n;
  return n;
}

// An answer that is created and never applied leaves the connection as it was: after a rollback,
// the next offer has the connection's own sections only.
TEST(PeerConnection, AnAnswerNeverAppliedChangesNothing) {
  Runtime runtime(2);
  runtime.block_on([]() -> asio::awaitable<void> {
    auto a = co_await make_side();
    auto b = co_await make_side();
    // The same track again is refused and adds no section.
    auto again = co_await a.pc->add_track(a.track);
    CO_ASSERT(!again.has_value());
    EXPECT_EQ(again.error().debug(), "InvalidAccess(\"track is already added\")");
    // A second audio track on a: its offer has two sections, one more than b has transceivers.
    auto second = std::make_shared<TrackLocalStaticRtp>(
        MediaStreamTrackInfo{"stream", "track-2", "label", MediaKind::Audio, a.track->info().encodings});
    CO_ASSERT((co_await a.pc->add_track(second)).has_value());
    auto offer = co_await a.pc->create_offer();
    CO_ASSERT(offer.has_value());
    EXPECT_EQ(sections(offer->sdp), 2u) << offer->sdp;
    CO_ASSERT((co_await b.pc->set_remote_description(*offer)).has_value());
    auto answer = co_await b.pc->create_answer();
    CO_ASSERT(answer.has_value());
    SessionDescription rollback{SdpType::Rollback, ""};
    CO_ASSERT((co_await b.pc->set_remote_description(rollback)).has_value());
    auto own = co_await b.pc->create_offer();
    CO_ASSERT(own.has_value());
    EXPECT_EQ(sections(own->sdp), 1u) << own->sdp;
  }());
}

}  // namespace
}  // namespace rtc
