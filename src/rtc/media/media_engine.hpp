#pragma once
// The codecs and RTP header extensions a peer connection may negotiate, and the RTCP feedback
// each codec declares. Filled once before the peer connection is built; read by the SDP side.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/base/error.hpp"

namespace rtc {

enum class CodecKind { Unspecified, Audio, Video };

struct RtcpFeedback {
  std::string type;
  std::string parameter;
  bool operator==(const RtcpFeedback&) const = default;
};

struct RtpCodecCapability {
  std::string mime_type;  // "audio/opus"
  uint32_t clock_rate = 0;
  uint16_t channels = 0;
  std::string sdp_fmtp_line;
  std::vector<RtcpFeedback> rtcp_feedback;
  bool operator==(const RtpCodecCapability&) const = default;
};

struct RtpCodecParameters {
  RtpCodecCapability capability;
  uint8_t payload_type = 0;
  std::string stats_id;
  bool operator==(const RtpCodecParameters&) const = default;
};

struct HeaderExtensionRegistration {
  std::string uri;
  bool audio = false;
  bool video = false;
  bool operator==(const HeaderExtensionRegistration&) const = default;
};

inline constexpr std::string_view kTransportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
inline constexpr std::string_view kSdesMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr std::string_view kSdesRtpStreamIdUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
inline constexpr std::string_view kSdesRepairedRtpStreamIdUri =
    "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";

class MediaEngine {
 public:
  // One-byte header extensions (RFC 8285) allow ids 1 to 14.
  static constexpr std::size_t kMaxHeaderExtensions = 14;

  // Refuses an unspecified kind, a payload type above 127 and a payload type already taken
  // within the kind.
  rtc::Status register_codec(RtpCodecParameters codec, CodecKind kind);
  // A URI registered again with another kind is marked for both, keeping its place (and id).
  rtc::Status register_header_extension(std::string uri, CodecKind kind);
  // Appends to every codec of that kind registered now, not to codecs registered later; a codec
  // that already lists the entry is left as it is. Ignored for an unspecified kind.
  void register_feedback(const RtcpFeedback& fb, CodecKind kind);

  const std::vector<RtpCodecParameters>& codecs(CodecKind kind) const;
  const std::vector<HeaderExtensionRegistration>& header_extensions() const { return extensions_; }
  const RtpCodecParameters* find_codec(CodecKind kind, uint8_t payload_type) const;

 private:
  std::vector<RtpCodecParameters>* codecs_of(CodecKind kind);

  std::vector<RtpCodecParameters> audio_;
  std::vector<RtpCodecParameters> video_;
  std::vector<HeaderExtensionRegistration> extensions_;
};

std::string_view to_string(CodecKind kind);

}  // namespace rtc
