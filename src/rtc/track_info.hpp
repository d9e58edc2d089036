#pragma once
// A local track as the sans-IO connection knows it: plain data, no sink and no executor. The
// driver holds the track object itself and binds it when the connection says what was settled.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "rtc/media/media_engine.hpp"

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

// How the connection names a local track it was given, in its events; its own numbering.
using LocalTrackId = uint32_t;

struct LocalTrack {
  LocalTrackId id = 0;
  MediaStreamTrackInfo info;
};

// What negotiation settled for a sender; packets outside it are not sent.
struct SenderFilter {
  std::set<uint8_t> payload_types;
  std::set<uint8_t> extension_ids;
};

}  // namespace rtc
