// A whole connection's receiving side on any sequence of datagrams and timeouts. Two transport
// chains with their media routers, on a clock of their own, connect once per input (ICE, DTLS,
// SRTP, as a real pair does); then the input, read as a list of steps, drives one of them:
//   raw datagrams from the peer's address or from a stranger, packets the peer protects with its
//   real keys (so that what SRTP lets through reaches the RTP and RTCP readers and the routing),
//   and the clock moving on. Nothing may crash or read outside its bytes, the remote track holds
//   no more than its bounds, and the connection still carries a good packet at the end unless the
//   input ended it on purpose (time past the consent, a close from the peer).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <asio.hpp>

#include "fuzz_check.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/media/media_engine.hpp"
#include "rtc/media_router.hpp"
#include "rtc/remote_tracks.hpp"
#include "rtc/track_local.hpp"
#include "rtc/track_remote.hpp"
#include "rtc/transport_chain.hpp"

namespace {

using namespace std::chrono_literals;
using Endpoint = asio::ip::udp::endpoint;
constexpr uint32_t kSsrc = 0x5eed;
constexpr uint8_t kPayloadType = 111;

Endpoint ep(const char* address, uint16_t port) { return {asio::ip::make_address_v4(address), port}; }

struct Side {
  Endpoint address;
  std::shared_ptr<rtc::TransportChain> chain;
  std::shared_ptr<rtc::MediaRouter> router;
  std::shared_ptr<rtc::TrackRemote> remote;
  rtc::RemoteTracks remote_tracks;
  bool connected = false;
};

struct NoSink : rtc::RtpSink {
  asio::awaitable<rtc::Status> send_rtp(rtc::RtpPacket) override { co_return rtc::Status{}; }
};

rtc::NegotiatedMedia media() {
  rtc::NegotiatedMedia m;
  m.mid = "0";
  m.codecs.push_back({kPayloadType, kPayloadType, {"audio/opus", 48000, 2, "", {{"transport-cc", ""}}}});
  m.extensions.push_back({4, "", std::string(rtc::kTransportCcUri), ""});
  m.send = m.receive = true;
  m.remote_ssrc = kSsrc;
  return m;
}

// Reads the input a little at a time; past its end everything is 0.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  bool done() const { return at_ >= data_.size(); }
  uint8_t byte() { return done() ? 0 : data_[at_++]; }
  std::span<const uint8_t> bytes(std::size_t n) {
    n = std::min(n, data_.size() - std::min(at_, data_.size()));
    auto out = data_.subspan(at_, n);
    at_ += n;
    return out;
  }

 private:
  std::span<const uint8_t> data_;
  std::size_t at_ = 0;
};

class Pair {
 public:
  Pair() {
    make(a_, ep("10.0.0.1", 5000), 1);
    make(b_, ep("10.0.0.2", 5000), 2);
  }

  // Gathering, then the descriptions both ways, then the handshake, as a real pair; false when
  // they did not connect (never on this wire).
  bool connect() {
    run_for(50ms);
    apply(b_, a_, rtc::DtlsRole::Client, false);
    apply(a_, b_, rtc::DtlsRole::Server, true);
    for (int i = 0; i < 400 && !(a_.connected && b_.connected); ++i) run_for(10ms);
    return a_.connected && b_.connected;
  }

  Side& target() { return b_; }
  Side& peer() { return a_; }
  rtc::Instant instant() const {
    return {now_, std::chrono::system_clock::time_point{} +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - kStart)};
  }

  void deliver(Side& to, const Endpoint& from, std::span<const uint8_t> datagram) {
    to.chain->handle_datagram(instant(), 0, from, datagram);
    take_events(to);
    settle();
  }

  // After every call into a chain, as the peer connection does: media to the router at once, and
  // what it makes of it into the remote track.
  static void take_events(Side& side) {
    while (auto e = side.chain->poll_event()) {
      if (auto* s = std::get_if<rtc::chain::ConnectionStateChange>(&*e)) {
        if (s->state == rtc::PeerConnectionState::Connected) side.connected = true;
      } else if (auto* rtp = std::get_if<rtc::chain::Rtp>(&*e)) {
        if (side.router) side.router->on_rtp(rtp->at, std::move(rtp->packet));
      } else if (auto* rtcp = std::get_if<rtc::chain::Rtcp>(&*e)) {
        if (side.router) side.router->on_rtcp(rtcp->at, std::move(rtcp->packet));
      } else if (auto* closed = std::get_if<rtc::chain::PeerClosed>(&*e)) {
        if (side.router) side.router->on_peer_closed(closed->at);
      }
      if (side.router) side.remote_tracks.take(*side.router);
    }
  }

  void run_for(std::chrono::steady_clock::duration d) {
    const auto end = now_ + d;
    for (int guard = 0; guard < 10'000; ++guard) {
      settle();
      std::optional<std::chrono::steady_clock::time_point> next;
      for (Side* s : {&a_, &b_}) {
        for (auto due : {s->chain->next_deadline(), s->router->next_deadline()}) {
          if (due && (!next || *due < *next)) next = due;
        }
      }
      if (!next || *next > end) break;
      now_ = std::max(now_, *next);
      for (Side* s : {&a_, &b_}) {
        if (auto due = s->chain->next_deadline(); due && *due <= now_) {
          s->chain->handle_timeout(instant());
          take_events(*s);
        }
        if (auto due = s->router->next_deadline(); due && *due <= now_) {
          s->router->handle_timeout(instant());
          s->remote_tracks.take(*s->router);
        }
      }
    }
    now_ = std::max(now_, end);
    settle();
  }

  // What each side queued goes to the other at once: a wire with no delay and no loss.
  void settle() {
    for (int guard = 0; guard < 1000; ++guard) {
      bool moved = false;
      for (auto [from, to] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
        while (auto t = from->chain->poll_transmit()) {
          moved = true;
          if (t->to == to->address) {
            to->chain->handle_datagram(instant(), 0, from->address, t->bytes);
            take_events(*to);
          }
        }
      }
      if (!moved) return;
    }
  }

  // Takes what the target's track holds, as a reader that has been waiting would.
  std::vector<rtc::TrackEvent> drain() {
    std::vector<rtc::TrackEvent> out;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto next = co_await b_.remote->next_event_until(rtc::TrackRemote::Clock::now());
            if (!next || !*next) co_return;
            out.push_back(std::move(**next));
          }
        },
        asio::detached);
    io_.run();
    io_.restart();
    return out;
  }

 private:
  static constexpr auto kStart = std::chrono::steady_clock::time_point{} + 1000s;

  void make(Side& side, const Endpoint& address, uint64_t seed) {
    side.address = address;
    rtc::IceConfig ice;
    ice.sockets = {address};
    ice.seed = seed;
    auto chain = rtc::TransportChain::create(ice, instant());
    FUZZ_CHECK(chain.has_value());
    side.chain = std::move(*chain);
    side.chain->report_gathering();
    take_events(side);

    rtc::MediaEngine engine;
    FUZZ_CHECK(
        engine.register_codec({{"audio/opus", 48000, 2, "", {}}, kPayloadType, ""}, rtc::CodecKind::Audio).has_value());
    auto registry = rtc::register_default_interceptors(rtc::InterceptorRegistry{}, engine);
    FUZZ_CHECK(registry.has_value());
    side.router = std::make_shared<rtc::MediaRouter>(registry->build(), side.chain.get());
    rtc::RtpEncoding encoding;
    encoding.ssrc = kSsrc;
    encoding.codec = {"audio/opus", 48000, 2, "", {}};
    track_ = std::make_shared<rtc::TrackLocalStaticRtp>(
        rtc::MediaStreamTrackInfo{"stream", "track", "label", rtc::MediaKind::Audio, {encoding}});
    side.router->bind_sender(*track_, media(), sink_);
    tracks_.push_back(track_);
    side.remote = std::make_shared<rtc::TrackRemote>(strand_, "track", "stream", kSsrc);
    side.router->add_receiver("0", kSsrc);
    side.remote_tracks.add("0", side.remote);
    side.router->negotiated("0", media());
    side.remote_tracks.take(*side.router);
  }

  void apply(Side& to, const Side& from, rtc::DtlsRole role, bool controlling) {
    rtc::RemoteTransport remote{from.chain->local_credentials(),
                                {rtc::FingerprintHash::Sha256, from.chain->fingerprint_sha256()},
                                from.chain->local_candidates()};
    FUZZ_CHECK(to.chain->connect(instant(), remote, role, controlling).has_value());
    take_events(to);
    settle();
  }

  std::chrono::steady_clock::time_point now_ = kStart;
  asio::io_context io_;
  asio::strand<asio::any_io_executor> strand_{asio::make_strand(io_.get_executor())};
  std::shared_ptr<rtc::RtpSink> sink_ = std::make_shared<NoSink>();
  std::shared_ptr<rtc::TrackLocalStaticRtp> track_;
  std::vector<std::shared_ptr<rtc::TrackLocalStaticRtp>> tracks_;
  Side a_;
  Side b_;
};

rtc::RtpPacket media_packet(uint16_t sequence, std::span<const uint8_t> payload) {
  rtc::RtpPacket p;
  p.header.payload_type = kPayloadType;
  p.header.sequence_number = sequence;
  p.header.timestamp = sequence * 960u;
  p.header.ssrc = kSsrc;
  p.payload.assign(payload.begin(), payload.end());
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Pair pair;
  FUZZ_CHECK(pair.connect());
  Side& target = pair.target();
  Side& peer = pair.peer();
  const Endpoint stranger = ep("10.0.0.9", 7000);
  Reader in({data, size});
  uint16_t sequence = 0;
  bool ended = false;  // the input moved time past consent, or the peer closed
  for (int step = 0; step < 64 && !in.done(); ++step) {
    const uint8_t op = in.byte();
    const std::size_t low = in.byte();
    const std::size_t length = low | static_cast<std::size_t>(in.byte() & 0x07) << 8;  // up to 2047 bytes
    const auto bytes = in.bytes(length);
    switch (op % 6) {
      case 0:  // a datagram from the peer's address, as it is
        pair.deliver(target, peer.address, bytes);
        break;
      case 1:  // the same from a stranger
        pair.deliver(target, stranger, bytes);
        break;
      case 2: {  // RTP with any payload and header fields, under the peer's real keys
        auto p = media_packet(sequence++, bytes);
        // A few sources, fewer than the router keeps state for, so the last check can rely on it.
        if (!bytes.empty()) p.header.ssrc = kSsrc + (bytes[0] & 0x03);
        if (bytes.size() > 1) p.header.payload_type = bytes[1] & 0x7f;
        peer.router->send_rtp(pair.instant(), std::move(p));
        pair.settle();
        break;
      }
      case 3: {  // any bytes the peer protects as SRTCP: authentic garbage for the RTCP reader
        std::vector<uint8_t> rtcp(bytes.begin(), bytes.end());
        if (rtcp.size() >= 8) {
          rtcp[0] = static_cast<uint8_t>(0x80 | (rtcp[0] & 0x3f));
          peer.chain->send_rtcp(rtcp);
          Pair::take_events(peer);
          pair.settle();
        }
        break;
      }
      case 4:  // the clock moves on, up to about 40 s; every timer that came due has been served
        pair.run_for(std::chrono::milliseconds((bytes.empty() ? 1 : bytes[0]) * 160));
        for (auto due : {target.chain->next_deadline(), target.router->next_deadline()}) {
          FUZZ_CHECK(!due || *due > pair.instant().mono);
        }
        break;
      case 5:
        if (!bytes.empty() && bytes[0] == 0xc1) {  // rarely: the peer says goodbye
          peer.chain->close_dtls();
          Pair::take_events(peer);
          pair.settle();
          ended = true;
        }
        break;
    }
    const auto& q = target.remote->queue_stats();
    FUZZ_CHECK(q.queued_bytes <= rtc::TrackQueueBounds::kRtpBytes + rtc::TrackQueueBounds::kOtherBytes);
  }
  (void)pair.drain();
  if (ended || target.chain->connection_state() != rtc::PeerConnectionState::Connected) return 0;
  // Still a working connection: one more good packet arrives whole.
  const std::array<uint8_t, 4> payload{1, 2, 3, 4};
  peer.router->send_rtp(pair.instant(), media_packet(static_cast<uint16_t>(sequence + 1000), payload));
  pair.settle();
  bool arrived = false;
  for (const auto& e : pair.drain()) {
    if (const auto* r = std::get_if<rtc::TrackEvent::Rtp>(&e.value)) {
      arrived = arrived || r->packet.payload == std::vector<uint8_t>(payload.begin(), payload.end());
    }
  }
  FUZZ_CHECK(arrived);
  return 0;
}
