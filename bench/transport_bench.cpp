// Times of the transport layer on this machine: ICE connectivity on loopback (both nomination
// modes), the DTLS-SRTP handshake over an in-memory link, gathering against a STUN server that
// never answers, and SRTP per packet.
#include "rtc/transport/certificate.hpp"
#include "rtc/transport/dtls_transport.hpp"
#include "rtc/transport/srtp_session.hpp"
#include "webrtc/runtime.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <latch>

#include "udp_ice.hpp"

namespace rtc {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

asio::ip::udp::endpoint loopback() { return {asio::ip::make_address_v4("127.0.0.1"), 0}; }

// Runs `action` on the strand and blocks the calling thread until its result is there; an
// exception thrown by the action comes out of get() here. Calling it from a handler of that same
// strand would wait for ever, since the posted task could not start before the caller returned.
template <class F>
auto on(asio::strand<asio::any_io_executor>& strand, F action) {
  std::packaged_task<decltype(action())()> task(std::move(action));
  auto result = task.get_future();
  asio::post(strand, [&task] { task(); });
  return result.get();
}

// One ICE agent with its strand and the promises its callbacks fulfil. The callbacks hold `this`,
// so a peer has to stay at one address while its agent is open.
struct IcePeer {
  IcePeer(asio::any_io_executor pool, bool controlling, IceNomination nomination,
          std::optional<asio::ip::udp::endpoint> stun = std::nullopt)
      : strand(asio::make_strand(pool)) {
    UdpIce::Events events;
    events.on_local_candidate = [this](const Candidate& c) { candidates.push_back(c); };
    // The time is taken in the callback, so the wake-up of the waiting benchmark thread is not
    // part of the measurement. The same holds for `connected`.
    events.on_gathering_done = [this] { gathered.set_value(Clock::now()); };
    events.on_state = [this](IceState s) {
      // A promise can be set once only and a second set_value would throw, so a repeated Connected
      // is ignored.
      if (s == IceState::Connected && !connected_once) {
        connected_once = true;
        connected.set_value(Clock::now());
      }
    };
    transport = UdpIce::open(strand, loopback(), stun, controlling, nomination, std::move(events));
  }
  ~IcePeer() {
    // Closed on the strand, where the callbacks use the members, and waited for before those
    // members are destroyed.
    on(strand, [this] { transport->close(); });
  }

  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<UdpIce> transport;
  std::vector<Candidate> candidates;  // strand only; read after `gathered`
  std::promise<Clock::time_point> gathered;
  std::promise<Clock::time_point> connected;
  bool connected_once = false;
};

// From the moment both sides know each other until both report "connected".
void BM_IceConnectLoopback(benchmark::State& state) {
  const auto nomination = state.range(0) ? IceNomination::Regular : IceNomination::Aggressive;
  Runtime runtime(2);
  for (auto _ : state) {
    IcePeer offerer(runtime.executor(), true, nomination);
    IcePeer answerer(runtime.executor(), false, nomination);
    auto offer_gathered = offerer.gathered.get_future();
    auto answer_gathered = answerer.gathered.get_future();
    (void)on(offerer.strand, [&] { return offerer.transport->gather(); });
    (void)on(answerer.strand, [&] { return answerer.transport->gather(); });
    offer_gathered.wait();
    answer_gathered.wait();
    // The lambda returns by value, so the list is copied on the strand that fills it.
    const auto offer_candidates = on(offerer.strand, [&] { return offerer.candidates; });
    const auto answer_candidates = on(answerer.strand, [&] { return answerer.candidates; });
    auto offer_connected = offerer.connected.get_future();
    auto answer_connected = answerer.connected.get_future();

    // The clock starts after gathering and the exchange of candidates, so only the connectivity
    // phase counts.
    const auto start = Clock::now();
    (void)on(answerer.strand,
             [&] { return answerer.transport->set_remote(offerer.transport->local_credentials(), offer_candidates); });
    (void)on(offerer.strand,
             [&] { return offerer.transport->set_remote(answerer.transport->local_credentials(), answer_candidates); });
    if (offer_connected.wait_for(10s) != std::future_status::ready ||
        answer_connected.wait_for(10s) != std::future_status::ready) {
      state.SkipWithError("ICE did not connect");
      break;
    }
    // The slower side decides: with one side connected after 3 ms and the other after 5 ms, the
    // iteration counts as 5 ms.
    const auto end = std::max(offer_connected.get(), answer_connected.get());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_IceConnectLoopback)
    ->ArgName("regular")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Gathering with a STUN server address whose socket never answers.
void BM_IceGatherSilentStun(benchmark::State& state) {
  Runtime runtime(2);
  asio::io_context io;
  // Bound but never read, as `io` is not run. Requests to it are accepted by the system and stay
  // unanswered, whereas a closed port could be reported back as unreachable and end the wait
  // early.
  asio::ip::udp::socket silent(io, loopback());
  for (auto _ : state) {
    // The nomination mode has no effect here: the peer never gets a remote side.
    IcePeer peer(runtime.executor(), true, IceNomination::Aggressive, silent.local_endpoint());
    auto gathered = peer.gathered.get_future();
    const auto start = Clock::now();
    (void)on(peer.strand, [&] { return peer.transport->gather(); });
    if (gathered.wait_for(30s) != std::future_status::ready) {
      state.SkipWithError("gathering did not end");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(gathered.get() - start).count());
  }
}
BENCHMARK(BM_IceGatherSilentStun)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// `connected` stays empty until the side reports its keys, which is how the benchmark tells a
// finished handshake from a stalled one.
struct DtlsSide {
  std::shared_ptr<const Certificate> cert;
  std::unique_ptr<DtlsTransport> transport;
  std::optional<Clock::time_point> connected;
};

// start() on both until both have their SRTP keys, records handed over at once in memory on this
// thread; certificates are made beforehand, as a peer connection does.
void BM_DtlsHandshakeInMemory(benchmark::State& state) {
  auto client_cert = std::make_shared<const Certificate>(std::move(*Certificate::generate()));
  auto server_cert = std::make_shared<const Certificate>(std::move(*Certificate::generate()));
  for (auto _ : state) {
    DtlsSide client{client_cert, nullptr, std::nullopt};
    DtlsSide server{server_cert, nullptr, std::nullopt};
    // Records under way, each with the side that is to receive it.
    std::vector<std::pair<DtlsSide*, std::vector<uint8_t>>> in_flight;
    // Each side is created with the fingerprint of the other's certificate, so both certificates
    // must exist first, but not both transports.
    auto wire = [](DtlsSide& from, DtlsSide& to, DtlsRole role) {
      from.transport =
          std::move(*DtlsTransport::create(from.cert, role, {FingerprintHash::Sha256, to.cert->fingerprint_sha256()}));
    };
    // After every call: the records go onto the wire, the keys are noted.
    auto drain = [&in_flight](DtlsSide& from, DtlsSide& to) {
      while (auto record = from.transport->poll_transmit()) in_flight.emplace_back(&to, std::move(*record));
      while (auto event = from.transport->poll_event()) {
        if (std::holds_alternative<dtls::Connected>(*event)) from.connected = Clock::now();
      }
    };
    wire(client, server, DtlsRole::Client);
    wire(server, client, DtlsRole::Server);
    const auto start = Clock::now();
    // Records only queue up in `in_flight` here; none is delivered before both sides have started.
    server.transport->start(start);
    drain(server, client);
    client.transport->start(start);
    drain(client, server);
    while (!in_flight.empty()) {
      // Handling a record makes drain() append to `in_flight`, which would invalidate a loop
      // running over it. The current records are therefore moved out, and the replies form the
      // next round.
      auto flights = std::move(in_flight);
      in_flight.clear();
      for (auto& [to, bytes] : flights) {
        to->transport->handle_datagram(Clock::now(), bytes);
        drain(*to, to == &client ? server : client);
      }
    }
    // The loop ends when nothing is left to deliver, whether or not the handshake finished. No
    // timer is driven, so a stalled handshake ends up here instead of being retransmitted.
    if (!client.connected || !server.connected) {
      state.SkipWithError("DTLS did not connect");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::max(*client.connected, *server.connected) - start).count());
  }
}
BENCHMARK(BM_DtlsHandshakeInMemory)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CertificateGenerate(benchmark::State& state) {
  // The result is a temporary, so its destruction is timed along with the generation.
  for (auto _ : state) benchmark::DoNotOptimize(Certificate::generate());
}
BENCHMARK(BM_CertificateGenerate)->Unit(benchmark::kMicrosecond);

// One 20 ms Opus packet (about 160 bytes) protected and unprotected.
void BM_SrtpRoundTrip(benchmark::State& state) {
  const auto profile = state.range(0) ? SrtpProfile::AeadAes128Gcm : SrtpProfile::Aes128CmSha1_80;
  // Both sessions get the same key bytes, so the inbound one can open what the outbound one
  // protects. The length depends on the profile.
  std::vector<uint8_t> key(key_lengths(profile).total(), 0x5a);
  auto out = std::move(*SrtpSession::create(profile, key, SrtpSession::Direction::Outbound));
  auto in = std::move(*SrtpSession::create(profile, key, SrtpSession::Direction::Inbound));
  uint16_t sequence = 0;
  std::vector<uint8_t> packet;
  for (auto _ : state) {
    // A 12-byte RTP header and 160 bytes of payload. Protecting and unprotecting work in place, so
    // the packet is rebuilt each time, inside the timed loop.
    packet.assign(172, 0x11);
    // RTP version 2 without padding, extension or CSRCs; the fill byte would give another version.
    packet[0] = 0x80;
    packet[1] = 111;
    // High byte first: sequence 258 becomes 1, 2. The number has to advance because SRTP's replay
    // protection rejects a repeated one; after 65535 it wraps to 0, which SRTP follows with its
    // rollover counter.
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence);
    ++sequence;
    if (!out.protect_rtp(packet) || !in.unprotect_rtp(packet)) {
      state.SkipWithError("SRTP failed");
      break;
    }
  }
}
BENCHMARK(BM_SrtpRoundTrip)->ArgName("gcm")->Arg(0)->Arg(1);

}  // namespace
}  // namespace rtc
