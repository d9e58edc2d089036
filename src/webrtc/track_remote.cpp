#include "webrtc/track_remote.hpp"

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>

namespace rtc {

namespace {

template <class T>
std::size_t heap(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}
std::size_t heap(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// What one parsed RTCP packet holds beyond its own size. The wire form is compact (a two-byte
// chunk of transport feedback, an SDES item of two bytes); the parsed one is not, so the bounds
// count this and never the wire size.
struct RtcpHeap {
  std::size_t operator()(const SenderReport& p) const { return heap(p.reports) + heap(p.profile_extensions); }
  std::size_t operator()(const ReceiverReport& p) const { return heap(p.reports) + heap(p.profile_extensions); }
  std::size_t operator()(const SourceDescription& p) const {
    std::size_t n = heap(p.chunks);
    for (const auto& c : p.chunks) {
      n += heap(c.items);
      for (const auto& i : c.items) n += heap(i.text);
    }
    return n;
  }
  std::size_t operator()(const Goodbye& p) const { return heap(p.sources) + heap(p.reason); }
  std::size_t operator()(const TransportLayerNack& p) const { return heap(p.nacks); }
  std::size_t operator()(const PictureLossIndication&) const { return 0; }
  std::size_t operator()(const TransportLayerCc& p) const {
    std::size_t n = heap(p.chunks) + heap(p.recv_deltas);
    for (const auto& c : p.chunks) {
      if (const auto* v = std::get_if<StatusVectorChunk>(&c)) n += heap(v->symbols);
    }
    return n;
  }
  std::size_t operator()(const RawRtcp& p) const { return heap(p.body); }
};

struct EventHeap {
  std::size_t operator()(const TrackEvent::Rtp& e) const {
    std::size_t n = heap(e.packet.payload) + heap(e.packet.header.csrcs) + heap(e.packet.header.extensions);
    for (const auto& x : e.packet.header.extensions) n += heap(x.payload);
    return n;
  }
  std::size_t operator()(const TrackEvent::Rtcp& e) const {
    std::size_t n = heap(e.packets);
    for (const auto& p : e.packets) n += std::visit(RtcpHeap{}, p);
    return n;
  }
  std::size_t operator()(const TrackEvent::Error& e) const { return heap(e.message); }
  template <class Other>
  std::size_t operator()(const Other&) const {
    return 0;
  }
};

}  // namespace

std::size_t event_footprint(const TrackEvent& event) {
  // The queue's own node for it comes on top of the event.
  return sizeof(TrackEvent) + sizeof(std::size_t) + std::visit(EventHeap{}, event.value);
}

TrackRemote::TrackRemote(Strand strand, std::string id, std::string stream_id, std::optional<uint32_t> ssrc)
    : strand_(std::move(strand)),
      id_(std::move(id)),
      stream_id_(std::move(stream_id)),
      ssrc_(ssrc),
      wake_(strand_, asio::steady_timer::time_point::max()) {}

bool TrackRemote::has_room(bool rtp, std::size_t footprint) const {
  using B = TrackQueueBounds;
  const Share& share = rtp ? rtp_ : other_;
  const std::size_t max_events = rtp ? B::kRtpEvents : B::kOtherEvents;
  const std::size_t max_bytes = rtp ? B::kRtpBytes : B::kOtherBytes;
  return !closed_ && share.events < max_events && footprint <= max_bytes - share.bytes;
}

void TrackRemote::push(TrackEvent event) {
  if (closed_) return;
  const bool rtp = std::holds_alternative<TrackEvent::Rtp>(event.value);
  const std::size_t footprint = event_footprint(event);
  if (!has_room(rtp, footprint)) {
    if (rtp) {
      ++stats_.dropped_rtp;
    } else if (std::holds_alternative<TrackEvent::Rtcp>(event.value)) {
      ++stats_.dropped_rtcp;
    } else {
      ++stats_.dropped_other;
    }
    return;
  }
  Share& share = rtp ? rtp_ : other_;
  ++share.events;
  share.bytes += footprint;
  stats_.queued_bytes += footprint;
  stats_.peak_bytes = std::max(stats_.peak_bytes, stats_.queued_bytes);
  events_.push_back({std::move(event), footprint});
  wake_.cancel();
}

void TrackRemote::close() {
  if (closed_) return;
  closed_ = true;
  wake_.cancel();
}

asio::awaitable<std::optional<TrackEvent>> TrackRemote::next_event() {
  auto wait = asio::co_spawn(strand_, next_on_strand(Clock::time_point::max()), asio::use_awaitable);
  auto next = co_await std::move(wait);
  co_return std::move(*next);  // no deadline, so never timed out
}

asio::awaitable<std::expected<std::optional<TrackEvent>, TrackRemote::TimedOut>> TrackRemote::next_event_until(
    Clock::time_point deadline) {
  auto wait = asio::co_spawn(strand_, next_on_strand(deadline), asio::use_awaitable);
  co_return co_await std::move(wait);
}

asio::awaitable<std::expected<std::optional<TrackEvent>, TrackRemote::TimedOut>> TrackRemote::next_on_strand(
    Clock::time_point deadline) {
  // Taken only here, after the wait: a cancelled or timed-out wait leaves the queue as it was.
  while (events_.empty() && !closed_) {
    if (Clock::now() >= deadline) co_return std::unexpected(TimedOut{});
    wake_.expires_at(deadline);
    auto [ec] = co_await wake_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The timer ends early by a push or close (plain cancel), or because the reader's own wait
    // was cancelled, which must end this wait too. Otherwise it reached the deadline, which the
    // loop's test sees unless an event arrived in the meantime.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
    (void)ec;
  }
  if (events_.empty()) co_return std::optional<TrackEvent>{};
  auto queued = std::move(events_.front());
  events_.pop_front();
  Share& share = std::holds_alternative<TrackEvent::Rtp>(queued.event.value) ? rtp_ : other_;
  --share.events;
  share.bytes -= queued.footprint;
  stats_.queued_bytes -= queued.footprint;
  co_return std::optional<TrackEvent>{std::move(queued.event)};
}

}  // namespace rtc
