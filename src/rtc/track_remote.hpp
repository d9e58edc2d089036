#pragma once
// The peer's incoming track, read as a stream of events. Every event is kept from the moment
// the track is announced until it is read, so nothing is lost before the first read.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rtc/media/rtcp_packet.hpp"
#include "rtc/media/rtp_packet.hpp"

namespace rtc {

struct TrackEvent {
  struct Rtp {
    RtpPacket packet;
  };
  struct Rtcp {
    std::vector<RtcpPacket> packets;
  };
  std::variant<Rtp, Rtcp> value;
};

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

  // Stack side, on the strand; never blocks. Events after close are dropped.
  void push(TrackEvent event);
  void close();

  // The SSRC the track receives, once known from the description or the first packet. On the strand.
  std::optional<uint32_t> ssrc() const { return ssrc_; }
  void set_ssrc(uint32_t ssrc) { ssrc_ = ssrc; }

 private:
  asio::awaitable<std::expected<std::optional<TrackEvent>, TimedOut>> next_on_strand(Clock::time_point deadline);

  Strand strand_;
  std::string id_;
  std::string stream_id_;
  std::optional<uint32_t> ssrc_;
  std::deque<TrackEvent> events_;
  bool closed_ = false;
  asio::steady_timer wake_;  // never expires on its own; a push cancels the wait
};

}  // namespace rtc
