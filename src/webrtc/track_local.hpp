#pragma once
// A local track written with complete RTP packets: the application stamps every header field,
// the stack only filters, protects and sends.
#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/media/rtp_packet.hpp"
#include "rtc/track_info.hpp"

namespace rtc {

// Where a bound track hands its packets: the peer connection's sending path.
class RtpSink {
 public:
  virtual ~RtpSink() = default;
  virtual asio::awaitable<Status> send_rtp(RtpPacket packet) = 0;
};

// A settled sender and where it hands its packets.
struct SenderBinding : SenderFilter {
  std::weak_ptr<RtpSink> sink;
};

class TrackLocalStaticRtp {
 public:
  explicit TrackLocalStaticRtp(MediaStreamTrackInfo info);

  const MediaStreamTrackInfo& info() const { return info_; }

  // Completes once the stack has taken the packet over for sending. Fails before the track is
  // bound to a negotiated sender and after the peer connection stopped taking packets.
  asio::awaitable<Status> write_rtp(RtpPacket packet);

  // Called by the peer connection.
  void bind(SenderBinding binding);
  void unbind();

 private:
  bool accepts(const RtpPacket& packet, const SenderBinding& binding) const;

  MediaStreamTrackInfo info_;
  std::mutex mutex_;
  std::optional<SenderBinding> binding_;
  bool was_bound_ = false;
};

}  // namespace rtc
