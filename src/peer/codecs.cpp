#include "peer/codecs.hpp"

namespace norvale {

rtc::RtpCodecCapability opus_capability() { return {"audio/opus", kOpusSampleRate, kOpusChannels, "", {}}; }

rtc::Result<rtc::MediaEngine> build_codec_table() {
  rtc::MediaEngine engine;
  // Registered before the default interceptor set-up, so that set-up gives it its feedback.
  rtc::RtpCodecParameters opus{opus_capability(), kOpusPayloadType, ""};
  if (auto registered = engine.register_codec(std::move(opus), rtc::CodecKind::Audio); !registered) {
    return std::unexpected(registered.error());
  }
  return engine;
}

}  // namespace norvale
