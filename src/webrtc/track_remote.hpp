#pragma once
// The peer's incoming track, read as a stream of events. Events are kept from the moment the
// track is announced until they are read, so nothing is lost before the first read, within
// bounds that a peer cannot push past: RTP and every other kind (RTCP above all) each have
// their own count and their own share of memory, so that a flood of RTCP is dropped while the
// media still finds room. What does not fit is dropped and counted.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/track_event.hpp"

namespace rtc {

// How much one track holds for a reader that has not read yet. A run queues 100 RTP packets
// (about 30 kB with their bookkeeping) and a few reports; a track holds at most 640 KiB.
struct TrackQueueBounds {
  static constexpr std::size_t kRtpEvents = 2048;
  static constexpr std::size_t kRtpBytes = std::size_t{512} * 1024;
  static constexpr std::size_t kOtherEvents = 512;
  static constexpr std::size_t kOtherBytes = std::size_t{128} * 1024;
};

// The memory that `event` holds, itself included: what the queue's bounds count.
std::size_t event_footprint(const TrackEvent& event);

class TrackRemote : public std::enable_shared_from_this<TrackRemote> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // `strand` serialises the queue: the stack pushes from it, readers wait on it.
  TrackRemote(Strand strand, std::string id, std::string stream_id, std::optional<uint32_t> ssrc);

  const std::string& id() const { return id_; }
  const std::string& stream_id() const { return stream_id_; }

  // The next event, or nullopt once the event stream has closed. One reader at a time. A wait
  // that is cancelled (a time limit ran out) takes nothing from the stream.
  asio::awaitable<std::optional<TrackEvent>> next_event();

  // As next_event(), but gives up when `deadline` passes first. The limit runs on the track's own
  // strand, so no cancellation crosses threads; a wait that times out takes nothing.
  struct TimedOut {};
  using Clock = std::chrono::steady_clock;
  asio::awaitable<std::expected<std::optional<TrackEvent>, TimedOut>> next_event_until(Clock::time_point deadline);

  // Stack side, on the strand; never blocks. Events after close are dropped; so is an event for
  // which its kind's share of the queue has no room (counted in queue_stats()).
  void push(TrackEvent event);
  const TrackQueueStats& queue_stats() const { return stats_; }
  void close();

  // The SSRC the track receives, once known from the description or the first packet. On the strand.
  std::optional<uint32_t> ssrc() const { return ssrc_; }
  void set_ssrc(uint32_t ssrc) { ssrc_ = ssrc; }

 private:
  asio::awaitable<std::expected<std::optional<TrackEvent>, TimedOut>> next_on_strand(Clock::time_point deadline);
  bool has_room(bool rtp, std::size_t footprint) const;

  Strand strand_;
  std::string id_;
  std::string stream_id_;
  std::optional<uint32_t> ssrc_;
  struct Queued {
    TrackEvent event;
    std::size_t footprint = 0;
  };
  struct Share {
    std::size_t events = 0;
    std::size_t bytes = 0;
  };

  std::deque<Queued> events_;
  Share rtp_;
  Share other_;
  TrackQueueStats stats_;
  bool closed_ = false;
  asio::steady_timer wake_;  // never expires on its own; a push cancels the wait
};

}  // namespace rtc
