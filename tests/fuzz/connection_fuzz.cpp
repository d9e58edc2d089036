// A whole connection's receiving side on any sequence of datagrams and timeouts. Two
// rtc::Connection objects, on a clock of their own, negotiate once per input with real SDP (the
// offer and the answer as text, each written once its side has gathered), then connect (ICE,
// DTLS, SRTP, as a real pair does); then the input, read as a list of steps, drives one of them:
//   raw datagrams from the peer's address or from a stranger, packets the peer protects with its
//   real keys (so that what SRTP lets through reaches the RTP and RTCP readers and the routing),
//   and the clock moving on. Nothing may crash or read outside its bytes, the remote track holds
//   no more than its bounds, every timer that came due is served, and the connection still
//   carries a good packet at the end unless the input ended it on purpose (time past the
//   consent, a close from the peer).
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
#include "rtc/connection.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/media/media_engine.hpp"
#include "webrtc/remote_tracks.hpp"
#include "webrtc/track_local.hpp"
#include "webrtc/track_remote.hpp"

namespace {

using namespace std::chrono_literals;
using Endpoint = rtc::SocketAddress;
constexpr uint32_t kSsrc = 0x5eed;
constexpr uint8_t kPayloadType = 111;

Endpoint ep(const char* address, uint16_t port) { return Endpoint::parse_v4(address, port).value(); }

struct Side {
  Endpoint address;
  std::unique_ptr<rtc::Connection> connection;
  std::shared_ptr<rtc::TrackRemote> remote;  // the peer's track, once its description is applied
  rtc::RemoteTracks remote_tracks;           // the driver's: the connection's media into `remote`
  bool connected = false;
  bool gathered = false;
};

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

  // The offer and the answer as the program makes and carries them, then the handshake; false
  // when they did not connect (never on this wire).
  bool connect() {
    auto& a = *a_.connection;
    auto& b = *b_.connection;
    auto offer = a.create_offer();
    FUZZ_CHECK(offer.has_value() && a.set_local_description(instant(), *offer).has_value());
    take_events(a_);
    FUZZ_CHECK(run_until([&] { return a_.gathered; }));
    FUZZ_CHECK(b.set_remote_description(instant(), a.local_description()->description).has_value());
    take_events(b_);
    auto answer = b.create_answer();
    FUZZ_CHECK(answer.has_value() && b.set_local_description(instant(), *answer).has_value());
    take_events(b_);
    FUZZ_CHECK(run_until([&] { return b_.gathered; }));
    FUZZ_CHECK(a.set_remote_description(instant(), b.local_description()->description).has_value());
    take_events(a_);
    return run_until([&] { return a_.connected && b_.connected; });
  }

  Side& target() { return b_; }
  Side& peer() { return a_; }
  rtc::Instant instant() const {
    return {now_, std::chrono::system_clock::time_point{} +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - kStart)};
  }

  void deliver(Side& to, const Endpoint& from, std::span<const uint8_t> datagram) {
    to.connection->handle_datagram(instant(), 0, from, datagram);
    take_events(to);
    settle();
  }

  // After every call into a connection, as the driver does: its state, and the media for the
  // peer's track into that track's queue.
  void take_events(Side& side) {
    while (auto e = side.connection->poll_event()) {
      if (auto* s = std::get_if<rtc::conn::ConnectionStateChange>(&*e)) {
        if (s->state == rtc::PeerConnectionState::Connected) side.connected = true;
      } else if (auto* g = std::get_if<rtc::conn::GatheringStateChange>(&*e)) {
        side.gathered = side.gathered || g->state == rtc::IceGatheringState::Complete;
      } else if (auto* t = std::get_if<rtc::conn::RemoteTrack>(&*e)) {
        auto track = std::make_shared<rtc::TrackRemote>(strand_, t->track_id, t->stream_id, t->ssrc);
        if (!side.remote) side.remote = track;
        side.remote_tracks.add(t->mid, std::move(track));
      } else if (auto* m = std::get_if<rtc::routed::Media>(&*e)) {
        side.remote_tracks.deliver(std::move(*m));
      } else if (auto* ssrc = std::get_if<rtc::routed::Ssrc>(&*e)) {
        side.remote_tracks.deliver(*ssrc);
      } else if (auto* closed = std::get_if<rtc::routed::TracksClosed>(&*e)) {
        side.remote_tracks.deliver(*closed);
      }
    }
  }

  void run_for(std::chrono::steady_clock::duration d) {
    const auto end = now_ + d;
    for (int guard = 0; guard < 10'000; ++guard) {
      settle();
      std::optional<std::chrono::steady_clock::time_point> next;
      for (Side* s : {&a_, &b_}) {
        if (auto due = s->connection->next_deadline(); due && (!next || *due < *next)) next = due;
      }
      if (!next || *next > end) break;
      now_ = std::max(now_, *next);
      for (Side* s : {&a_, &b_}) {
        if (auto due = s->connection->next_deadline(); due && *due <= now_) {
          s->connection->handle_timeout(instant());
          take_events(*s);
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
        while (auto t = from->connection->poll_transmit()) {
          moved = true;
          if (t->to == to->address) {
            to->connection->handle_datagram(instant(), 0, from->address, t->bytes);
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

  // Steps of 10 ms until `done` holds, for at most 4 s; whether it holds.
  template <class F>
  bool run_until(F done) {
    for (int i = 0; i < 400 && !done(); ++i) run_for(10ms);
    return done();
  }

  void make(Side& side, const Endpoint& address, uint64_t seed) {
    side.address = address;
    rtc::IceConfig ice;
    ice.sockets = {address};
    ice.seed = seed;
    rtc::MediaEngine engine;
    FUZZ_CHECK(
        engine.register_codec({{"audio/opus", 48000, 2, "", {}}, kPayloadType, ""}, rtc::CodecKind::Audio).has_value());
    auto registry = rtc::register_default_interceptors(rtc::InterceptorRegistry{}, engine);
    FUZZ_CHECK(registry.has_value());
    auto made = rtc::Connection::create(std::move(engine), registry->build(), ice,
                                        {seed, 1, "fuzz" + std::to_string(seed)}, instant());
    FUZZ_CHECK(made.has_value());
    side.connection = std::move(*made);
    rtc::RtpEncoding encoding;
    encoding.ssrc = kSsrc;
    encoding.codec = {"audio/opus", 48000, 2, "", {}};
    FUZZ_CHECK(side.connection
                   ->add_track(rtc::MediaStreamTrackInfo{"stream", "track", "label", rtc::MediaKind::Audio, {encoding}})
                   .has_value());
    take_events(side);
  }

  std::chrono::steady_clock::time_point now_ = kStart;
  asio::io_context io_;
  asio::strand<asio::any_io_executor> strand_{asio::make_strand(io_.get_executor())};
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
  FUZZ_CHECK(target.remote != nullptr);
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
        peer.connection->send_rtp(pair.instant(), std::move(p));
        pair.take_events(peer);
        pair.settle();
        break;
      }
      case 3: {  // any bytes the peer protects as SRTCP: authentic garbage for the RTCP reader
        std::vector<uint8_t> rtcp(bytes.begin(), bytes.end());
        if (rtcp.size() >= 8) {
          rtcp[0] = static_cast<uint8_t>(0x80 | (rtcp[0] & 0x3f));
          // Refused only once the peer has closed or lost its keys: the step then sends nothing.
          static_cast<void>(peer.connection->write_raw_rtcp(std::move(rtcp)));
          pair.take_events(peer);
          pair.settle();
        }
        break;
      }
      case 4:  // the clock moves on, up to about 40 s; every timer that came due has been served
        pair.run_for(std::chrono::milliseconds((bytes.empty() ? 1 : bytes[0]) * 160));
        if (auto due = target.connection->next_deadline()) FUZZ_CHECK(*due > pair.instant().mono);
        break;
      case 5:
        if (!bytes.empty() && bytes[0] == 0xc1) {  // rarely: the peer says goodbye
          peer.connection->close();
          pair.take_events(peer);
          pair.settle();
          ended = true;
        }
        break;
    }
    const auto& q = target.remote->queue_stats();
    FUZZ_CHECK(q.queued_bytes <= rtc::TrackQueueBounds::kRtpBytes + rtc::TrackQueueBounds::kOtherBytes);
  }
  (void)pair.drain();
  if (ended || target.connection->connection_state() != rtc::PeerConnectionState::Connected) return 0;
  // Still a working connection: one more good packet arrives whole.
  const std::array<uint8_t, 4> payload{1, 2, 3, 4};
  peer.connection->send_rtp(pair.instant(), media_packet(static_cast<uint16_t>(sequence + 1000), payload));
  pair.take_events(peer);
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
