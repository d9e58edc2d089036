#include "audio/track.hpp"

#include "peer/codecs.hpp"

namespace norvale {

std::shared_ptr<rtc::TrackLocalStaticRtp> make_track() {
  rtc::RtpEncoding encoding;
  encoding.ssrc = kSendSsrc;
  encoding.codec = opus_capability();
  rtc::MediaStreamTrackInfo info{
      "norvale-stream", "norvale-track", "norvale-audio", rtc::MediaKind::Audio, {std::move(encoding)}};
  return std::make_shared<rtc::TrackLocalStaticRtp>(std::move(info));
}

}  // namespace norvale
