#pragma once
// A local track written with complete RTP packets: the application stamps every header field,
// the stack only filters, protects and sends.
#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/media/media_engine.hpp"
#include "rtc/media/rtp_packet.hpp"

namespace rtc {

enum class MediaKind { Audio, Video };

// One stream a track sends: a single SSRC, since this stack sends no simulcast, repair or FEC
// streams.
struct RtpEncoding {
  uint32_t ssrc = 0;
  RtpCodecCapability codec;
};

// MediaStreamTrack as announced to the peer.
struct MediaStreamTrackInfo {
  std::string stream_id;
  std::string track_id;
  std::string label;
  MediaKind kind = MediaKind::Audio;
  std::vector<RtpEncoding> encodings;
};

// Where a bound track hands its packets: the peer connection's sending path.
class RtpSink {
 public:
  virtual ~RtpSink() = default;
  virtual asio::awaitable<Status> send_rtp(RtpPacket packet) = 0;
};

// What negotiation settled for a sender; packets outside it are not sent.
struct SenderBinding {
  std::weak_ptr<RtpSink> sink;
  std::set<uint8_t> payload_types;
  std::set<uint8_t> extension_ids;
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
