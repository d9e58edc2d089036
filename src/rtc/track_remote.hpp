#pragma once
// The peer's incoming track, read as a stream of events. Every event is kept from the moment
// the track is announced until it is read, so nothing is lost before the first read.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rtc/media/rtcp_packet.hpp"
#include "rtc/media/rtp_packet.hpp"

namespace rtc {

struct TrackEvent {
  struct Rtp { RtpPacket packet; };
  struct Rtcp { std::vector<RtcpPacket> packets; };
  struct Open {};
  struct Error { std::string message; };
  struct Ending {};
  struct Ended {};
  struct Mute {};
  struct Unmute {};
  std::variant<Rtp, Rtcp, Open, Error, Ending, Ended, Mute, Unmute> value;
};

class TrackRemote {
 public:
  TrackRemote(asio::any_io_executor executor, std::string id, std::string stream_id,
              std::optional<uint32_t> ssrc);

  const std::string& id() const { return id_; }
  const std::string& stream_id() const { return stream_id_; }

  // The next event, or nullopt once the event stream has closed. One reader at a time.
  asio::awaitable<std::optional<TrackEvent>> next_event();

  // Stack side: never blocks. Events after close are dropped.
  void push(TrackEvent event);
  void close();

  // The SSRC the track receives, once known from the description or the first packet.
  std::optional<uint32_t> ssrc() const { return ssrc_; }
  void set_ssrc(uint32_t ssrc) { ssrc_ = ssrc; }

 private:
  struct Closed {};
  using Item = std::variant<TrackEvent, Closed>;
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Item)>;

  std::string id_;
  std::string stream_id_;
  std::optional<uint32_t> ssrc_;
  Channel events_;
  bool closed_ = false;       // stack side, on the peer connection's strand
  bool reader_closed_ = false;
};

}  // namespace rtc
