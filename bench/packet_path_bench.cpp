// Per-packet cost of the peer connection's two media paths on a connected pair over loopback.
//
// Send: TrackLocalStaticRtp::write_rtp through the interceptor chain and SRTP up to (and
// including) the hand-off to the ICE socket, between two peer connections.
// Receive: from the datagram the ICE transport delivers (injected through the connection's test
// seam) through SRTP, the chain and the routing to the remote track's event, taken by its reader.
// The receiving connection's peer is assembled from the stack's own ICE, DTLS and SRTP pieces, so
// the injected packets carry the keys the handshake really agreed.
//
// Each benchmark iteration runs a batch of packets on the runtime's only worker (as the program
// runs). Per packet: Time is the wall time, cpu_us the worker's CPU time (the CPU column is the
// benchmark thread's, which only waits).
//
//   build-perf/bench/packet_path_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>

#include "../tests/support/eventually.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/sdp/sdp.hpp"
#include "rtc/transport/certificate.hpp"
#include "rtc/transport/demux.hpp"
#include "rtc/transport/dtls_transport.hpp"
#include "rtc/transport/srtp_session.hpp"
#include "udp_ice.hpp"
#include "webrtc/peer_connection.hpp"
#include "webrtc/runtime.hpp"

namespace rtc {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing_support::eventually;

constexpr uint32_t kSsrc = 0x13572468;
constexpr uint8_t kOpus = 111;
constexpr std::size_t kPayload = 120;  // a 20 ms Opus frame of the test tone is about this size
constexpr int kBatch = 64;
// Batches per run: about 128 000 packets, so a run takes a second or two.
constexpr benchmark::IterationCount kIterations = 2000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "packet_path_bench: %s\n", what.c_str());
  std::abort();
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().debug());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// CPU time of the calling thread: the batch runs on one worker, so this is the path's own cost,
// without the time the worker waits for a core that the peer's threads hold.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct BatchTime {
  double wall = 0;
  double cpu = 0;
};

// Per-packet figures of a whole run: Time (wall, manual) and cpu_us (the worker's CPU).
void report(benchmark::State& state, const BatchTime& total) {
  const double packets = static_cast<double>(state.iterations() * kBatch);
  state.counters["cpu_us"] = total.cpu / packets * 1e6;
  state.counters["packets"] = packets;
}

// Runs `routine` on `executor` (a runtime's pool, or a strand of it) and waits for it here.
template <class Executor, class T>
T run_on(Executor executor, asio::awaitable<T> routine) {
  return asio::co_spawn(executor, std::move(routine), asio::use_future).get();
}

// One iteration: `batch` (kBatch packets, a coroutine) runs on `executor` and is timed there, so
// the CPU time is the worker's own. The wall time per packet is the iteration's time.
template <class Executor, class F>
void time_batch(benchmark::State& state, BatchTime& total, Executor executor, F batch) {
  const auto spent = run_on(executor, [&]() -> asio::awaitable<BatchTime> {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    co_await batch();
    co_return BatchTime{std::chrono::duration<double>(Clock::now() - start).count(), thread_cpu_seconds() - cpu_start};
  }());
  total.wall += spent.wall;
  total.cpu += spent.cpu;
  state.SetIterationTime(spent.wall / kBatch);
}

class Handler : public PeerConnectionEventHandler {
 public:
  asio::awaitable<void> on_ice_gathering_state_change(IceGatheringState s) override {
    std::lock_guard lock(mutex_);
    gathered_ = gathered_ || s == IceGatheringState::Complete;
    co_return;
  }
  asio::awaitable<void> on_peer_connection_state_change(PeerConnectionState s) override {
    std::lock_guard lock(mutex_);
    connected_ = connected_ || s == PeerConnectionState::Connected;
    co_return;
  }
  asio::awaitable<void> on_track(std::shared_ptr<TrackRemote> t) override {
    std::lock_guard lock(mutex_);
    track_ = std::move(t);
    co_return;
  }
  bool gathered() {
    std::lock_guard lock(mutex_);
    return gathered_;
  }
  bool connected() {
    std::lock_guard lock(mutex_);
    return connected_;
  }
  std::shared_ptr<TrackRemote> track() {
    std::lock_guard lock(mutex_);
    return track_;
  }

 private:
  std::mutex mutex_;
  bool gathered_ = false;
  bool connected_ = false;
  std::shared_ptr<TrackRemote> track_;
};

struct Side {
  std::shared_ptr<Handler> handler = std::make_shared<Handler>();
  std::shared_ptr<PeerConnection> pc;
  std::shared_ptr<TrackLocalStaticRtp> track;
};

// A connection with the default processors and one Opus track, built on the calling runtime.
asio::awaitable<Side> make_side() {
  Side side;
  MediaEngine engine;
  if (!engine.register_codec({{"audio/opus", 48000, 2, "", {}}, kOpus, ""}, CodecKind::Audio)) die("codec");
  auto registry = must(register_default_interceptors(InterceptorRegistry{}, engine), "interceptors");
  PeerConnectionBuilder builder;
  builder.with_media_engine(std::move(engine))
      .with_interceptor_registry(std::move(registry))
      .with_handler(side.handler)
      .with_udp_addrs({"127.0.0.1:0"});
  side.pc = must(co_await builder.build(), "build");
  RtpEncoding encoding;
  encoding.ssrc = kSsrc;
  encoding.codec = {"audio/opus", 48000, 2, "", {}};
  side.track = std::make_shared<TrackLocalStaticRtp>(
      MediaStreamTrackInfo{"stream", "track", "label", MediaKind::Audio, {encoding}});
  must(co_await side.pc->add_track(side.track), "add_track");
  co_return side;
}

// The offerer's complete local description once its candidates are in.
asio::awaitable<SessionDescription> gathered_offer(Side& s) {
  auto offer = must(co_await s.pc->create_offer(), "create_offer");
  must(co_await s.pc->set_local_description(offer), "set_local_description");
  if (!co_await eventually([&] { return s.handler->gathered(); })) die("offer gathering");
  auto full = co_await s.pc->local_description();
  if (!full) die("no local description");
  co_return *full;
}

RtpPacket packet(uint16_t sequence) {
  RtpPacket p;
  p.header.payload_type = kOpus;
  p.header.sequence_number = sequence;
  p.header.timestamp = sequence * 960u;
  p.header.ssrc = kSsrc;
  p.payload.assign(kPayload, static_cast<uint8_t>(sequence));
  return p;
}

// --- send ------------------------------------------------------------------------------------

// Two connections, each on a runtime of its own, so the receiving side's work does not run on
// the sender's worker.
struct SendPair {
  Runtime sender_runtime{1};
  Runtime receiver_runtime{1};
  Side sender;
  Side receiver;

  SendPair() {
    sender = sender_runtime.block_on(make_side());
    receiver = receiver_runtime.block_on(make_side());
    sender_runtime.block_on([this]() -> asio::awaitable<void> {
      auto offer = co_await gathered_offer(sender);
      must(co_await receiver.pc->set_remote_description(offer), "remote offer");
      auto answer = must(co_await receiver.pc->create_answer(), "create_answer");
      must(co_await receiver.pc->set_local_description(answer), "local answer");
      if (!co_await eventually([&] { return receiver.handler->gathered(); })) die("answer gathering");
      auto full = co_await receiver.pc->local_description();
      must(co_await sender.pc->set_remote_description(*full), "remote answer");
      if (!co_await eventually([&] { return sender.handler->connected() && receiver.handler->connected(); })) {
        die("not connected");
      }
    }());
  }
  ~SendPair() {
    sender_runtime.block_on([this]() -> asio::awaitable<void> {
      (void)co_await sender.pc->close();
      (void)co_await receiver.pc->close();
    }());
  }
};

void BM_SendRtpThroughTrackChainSrtpToIce(benchmark::State& state) {
  SendPair pair;
  uint16_t sequence = 0;
  BatchTime total;
  for (auto _ : state) {
    time_batch(state, total, pair.sender_runtime.executor(), [&]() -> asio::awaitable<void> {
      for (int i = 0; i < kBatch; ++i) {
        if (!co_await pair.sender.track->write_rtp(packet(sequence++))) die("write_rtp");
      }
    });
  }
  report(state, total);
}
BENCHMARK(BM_SendRtpThroughTrackChainSrtpToIce)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

// The hand-off alone: UdpIce::send of one datagram of the same size (SRTP adds 16 bytes)
// on a connected loopback pair, so the send figure above splits into the stack's own part and
// the ICE shell plus the kernel's.
struct IcePair {
  Runtime runtime{1};
  asio::strand<asio::any_io_executor> strand_a{asio::make_strand(runtime.executor())};
  asio::strand<asio::any_io_executor> strand_b{asio::make_strand(runtime.executor())};
  std::shared_ptr<UdpIce> a, b;  // on their strands
  std::vector<Candidate> candidates_a, candidates_b;
  std::promise<void> gathered_a, gathered_b, connected;
  bool connected_once = false;

  std::shared_ptr<UdpIce> make(asio::strand<asio::any_io_executor> strand, bool controlling,
                               std::vector<Candidate>& candidates, std::promise<void>& gathered) {
    UdpIce::Events events;
    events.on_local_candidate = [&candidates](const Candidate& c) { candidates.push_back(c); };
    events.on_gathering_done = [&gathered] { gathered.set_value(); };
    if (controlling) {
      events.on_state = [this](IceState s) {
        if (s == IceState::Connected && !connected_once) {
          connected_once = true;
          connected.set_value();
        }
      };
    }
    return UdpIce::open(std::move(strand), {asio::ip::make_address_v4("127.0.0.1"), 0}, std::nullopt, controlling,
                        IceNomination::Regular, std::move(events));
  }

  IcePair() {
    auto ga = gathered_a.get_future();
    auto gb = gathered_b.get_future();
    auto up = connected.get_future();
    run_on(strand_a, [this]() -> asio::awaitable<void> {
      a = make(strand_a, true, candidates_a, gathered_a);
      must(a->gather(), "gather");
      co_return;
    }());
    run_on(strand_b, [this]() -> asio::awaitable<void> {
      b = make(strand_b, false, candidates_b, gathered_b);
      must(b->gather(), "gather");
      co_return;
    }());
    if (ga.wait_for(10s) != std::future_status::ready || gb.wait_for(10s) != std::future_status::ready) die("gather");
    const auto creds_a =
        run_on(strand_a, [this]() -> asio::awaitable<IceCredentials> { co_return a->local_credentials(); }());
    const auto creds_b =
        run_on(strand_b, [this]() -> asio::awaitable<IceCredentials> { co_return b->local_credentials(); }());
    run_on(strand_b, [&]() -> asio::awaitable<void> {
      must(b->set_remote(creds_a, candidates_a), "set_remote");
      co_return;
    }());
    run_on(strand_a, [&]() -> asio::awaitable<void> {
      must(a->set_remote(creds_b, candidates_b), "set_remote");
      co_return;
    }());
    if (up.wait_for(10s) != std::future_status::ready) die("ICE not connected");
  }
  ~IcePair() {
    run_on(strand_a, [this]() -> asio::awaitable<void> {
      a->close();
      co_return;
    }());
    run_on(strand_b, [this]() -> asio::awaitable<void> {
      b->close();
      co_return;
    }());
  }
};

void BM_IceSendLoopback(benchmark::State& state) {
  IcePair pair;
  // An RTP-looking datagram (first byte 0x80), so the far agent hands it on as media.
  std::vector<uint8_t> datagram(12 + kPayload + 16, 0x5a);
  datagram[0] = 0x80;
  datagram[1] = kOpus;
  BatchTime total;
  for (auto _ : state) {
    time_batch(state, total, pair.strand_a, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < kBatch; ++i) {
        if (!pair.a->send(datagram)) die("ICE send");
      }
      co_return;
    });
  }
  report(state, total);
}
BENCHMARK(BM_IceSendLoopback)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

// --- receive -----------------------------------------------------------------------------------

// The far end of the receiving connection: ICE, DTLS (client) and the outbound SRTP session made
// from the keys the handshake exported, all from the stack's transport layer.
struct FarEnd {
  explicit FarEnd(asio::any_io_executor pool)
      : strand(asio::make_strand(pool)),
        cert(std::make_shared<const Certificate>(must(Certificate::generate(), "certificate"))) {}

  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<const Certificate> cert;
  std::shared_ptr<UdpIce> ice;          // strand only
  std::unique_ptr<DtlsTransport> dtls;  // strand only
  std::vector<Candidate> candidates;    // strand only; read after `gathered`
  std::promise<void> gathered;
  std::promise<SrtpKeyMaterial> keys;

  // After every call into DTLS, on the strand.
  void drain_dtls() {
    while (auto record = dtls->poll_transmit()) (void)ice->send(*record);
    while (auto event = dtls->poll_event()) {
      if (auto* c = std::get_if<dtls::Connected>(&*event)) keys.set_value(std::move(c->keys));
      if (auto* f = std::get_if<dtls::Failed>(&*event)) die("far DTLS: " + f->cause.debug());
    }
  }
};

// The offer turned into the far end's answer: its ICE credentials, fingerprint and candidates,
// DTLS client.
std::string far_end_answer(const std::string& offer_sdp, const IceCredentials& creds, const std::string& fingerprint,
                           const std::vector<Candidate>& candidates) {
  auto model = must(sdp::parse(offer_sdp), "parse offer");
  model.ice_ufrag.reset();
  model.ice_pwd.reset();
  model.fingerprints.clear();
  model.setup.reset();
  for (auto& m : model.media) {
    m.ice_ufrag = creds.ufrag;
    m.ice_pwd = creds.pwd;
    m.fingerprints = {sdp::Fingerprint{"sha-256", fingerprint}};
    m.setup = "active";
    m.candidates = candidates;
    m.end_of_candidates = true;
  }
  return sdp::write(model);
}

struct ReceivePair {
  Runtime receiver_runtime{1};
  Runtime far_runtime{1};
  Side receiver;
  FarEnd far{far_runtime.executor()};
  std::optional<SrtpSession> protect;  // the far end's outbound session; benchmark thread only
  std::shared_ptr<TrackRemote> track;

  ReceivePair() {
    receiver = receiver_runtime.block_on(make_side());
    auto offer = receiver_runtime.block_on(gathered_offer(receiver));
    const auto offered = must(sdp::parse(offer.sdp), "parse offer");
    const auto& section = offered.media.front();

    auto gathered = far.gathered.get_future();
    auto keys = far.keys.get_future();
    const std::string receiver_fingerprint = section.fingerprints.front().value;
    run_on(far.strand, [this, receiver_fingerprint]() -> asio::awaitable<void> {
      UdpIce::Events events;
      events.on_local_candidate = [this](const Candidate& c) { far.candidates.push_back(c); };
      events.on_gathering_done = [this] { far.gathered.set_value(); };
      events.on_state = [this](IceState s) {
        // start() is once only: a second Connected leaves the handshake alone.
        if (s == IceState::Connected && far.dtls) {
          far.dtls->start(Clock::now());
          far.drain_dtls();
        }
      };
      events.on_data = [this](std::vector<uint8_t> d) {
        // Loopback loses nothing, so the far end's handshake never needs its retransmission deadline.
        if (classify(d) == PacketKind::Dtls && far.dtls) {
          far.dtls->handle_datagram(Clock::now(), d);
          far.drain_dtls();
        }
      };
      // The offerer controls.
      far.ice = UdpIce::open(far.strand, {asio::ip::make_address_v4("127.0.0.1"), 0}, std::nullopt, false,
                             IceNomination::Regular, std::move(events));
      far.dtls =
          must(DtlsTransport::create(far.cert, DtlsRole::Client, {FingerprintHash::Sha256, receiver_fingerprint}),
               "far DTLS");
      must(far.ice->gather(), "far gather");
      co_return;
    }());
    if (gathered.wait_for(10s) != std::future_status::ready) die("far gathering");

    run_on(far.strand, [this, section]() -> asio::awaitable<void> {
      must(far.ice->set_remote({*section.ice_ufrag, *section.ice_pwd}, section.candidates), "far set_remote");
      co_return;
    }());
    const auto answer_sdp = run_on(far.strand, [this, offer]() -> asio::awaitable<std::string> {
      co_return far_end_answer(offer.sdp, far.ice->local_credentials(), far.cert->fingerprint_sha256(), far.candidates);
    }());
    receiver_runtime.block_on([this, answer_sdp]() -> asio::awaitable<void> {
      // Named, not a braced temporary: GCC 12 destroys such temporaries twice across a suspension.
      SessionDescription answer{SdpType::Answer, answer_sdp};
      must(co_await receiver.pc->set_remote_description(std::move(answer)), "far answer");
      if (!co_await eventually([&] { return receiver.handler->connected(); })) die("receiver not connected");
    }());
    if (keys.wait_for(10s) != std::future_status::ready) die("far keys");
    const auto k = keys.get();
    protect.emplace(
        must(SrtpSession::create(k.profile, k.local_key_salt, SrtpSession::Direction::Outbound), "far SRTP"));
    track = receiver.handler->track();
    if (!track) die("no remote track");
  }

  ~ReceivePair() {
    receiver_runtime.block_on([this]() -> asio::awaitable<void> { (void)co_await receiver.pc->close(); }());
    run_on(far.strand, [this]() -> asio::awaitable<void> {
      far.dtls.reset();
      if (far.ice) far.ice->close();
      co_return;
    }());
  }
};

void BM_ReceiveRtpFromIceHandOffToTrackEvent(benchmark::State& state) {
  ReceivePair pair;
  uint16_t sequence = 0;
  std::vector<std::vector<uint8_t>> datagrams(kBatch);
  BatchTime total;
  for (auto _ : state) {
    // Protected by the far end beforehand: that is the peer's work, not this path's.
    for (auto& datagram : datagrams) {
      datagram = packet(sequence++).serialize();
      if (!pair.protect->protect_rtp(datagram)) die("protect");
    }
    time_batch(state, total, pair.receiver_runtime.executor(), [&]() -> asio::awaitable<void> {
      for (auto& datagram : datagrams) {
        co_await pair.receiver.pc->inject_datagram(std::move(datagram));
        for (;;) {
          auto event = co_await pair.track->next_event();
          if (!event) die("remote track ended");
          if (std::holds_alternative<TrackEvent::Rtp>(event->value)) break;
        }
      }
    });
  }
  report(state, total);
}
BENCHMARK(BM_ReceiveRtpFromIceHandOffToTrackEvent)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rtc
