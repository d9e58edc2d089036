#include "rtc/media/media_engine.hpp"

#include <algorithm>

namespace rtc {

std::string_view to_string(CodecKind kind) {
  switch (kind) {
    case CodecKind::Audio:
      return "audio";
    case CodecKind::Video:
      return "video";
    case CodecKind::Unspecified:
      break;
  }
  return "unspecified";
}

std::vector<RtpCodecParameters>* MediaEngine::codecs_of(CodecKind kind) {
  switch (kind) {
    case CodecKind::Audio:
      return &audio_;
    case CodecKind::Video:
      return &video_;
    case CodecKind::Unspecified:
      break;
  }
  return nullptr;
}

Status MediaEngine::register_codec(RtpCodecParameters codec, CodecKind kind) {
  auto* list = codecs_of(kind);
  if (!list) {
    return fail(Error::named(ErrorCode::CodecKindUnspecified, {{"mime_type", quote(codec.capability.mime_type)},
                                                               {"payload_type", std::to_string(codec.payload_type)}}));
  }
  if (codec.payload_type > 127) {
    return fail(Error::named(ErrorCode::PayloadTypeOutOfRange, {{"mime_type", quote(codec.capability.mime_type)},
                                                                {"payload_type", std::to_string(codec.payload_type)}}));
  }
  if (const auto* taken = find_codec(kind, codec.payload_type)) {
    return fail(Error::named(ErrorCode::PayloadTypeTaken, {{"payload_type", std::to_string(codec.payload_type)},
                                                           {"registered", quote(taken->capability.mime_type)},
                                                           {"refused", quote(codec.capability.mime_type)}}));
  }
  list->push_back(std::move(codec));
  return {};
}

Status MediaEngine::register_header_extension(std::string uri, CodecKind kind) {
  if (kind == CodecKind::Unspecified) {
    return fail(Error::named(ErrorCode::HeaderExtensionKindUnspecified, {{"uri", quote(uri)}}));
  }
  auto it = std::find_if(extensions_.begin(), extensions_.end(),
                         [&](const HeaderExtensionRegistration& e) { return e.uri == uri; });
  if (it == extensions_.end()) {
    if (extensions_.size() >= kMaxHeaderExtensions) {
      return fail(Error::named(ErrorCode::HeaderExtensionLimit,
                               {{"uri", quote(uri)}, {"limit", std::to_string(kMaxHeaderExtensions)}}));
    }
    it = extensions_.insert(extensions_.end(), HeaderExtensionRegistration{std::move(uri)});
  }
  (kind == CodecKind::Audio ? it->audio : it->video) = true;
  return {};
}

void MediaEngine::register_feedback(const RtcpFeedback& fb, CodecKind kind) {
  auto* list = codecs_of(kind);
  if (!list) return;
  for (auto& codec : *list) {
    auto& feedback = codec.capability.rtcp_feedback;
    if (std::find(feedback.begin(), feedback.end(), fb) == feedback.end()) feedback.push_back(fb);
  }
}

const std::vector<RtpCodecParameters>& MediaEngine::codecs(CodecKind kind) const {
  static const std::vector<RtpCodecParameters> none;
  switch (kind) {
    case CodecKind::Audio:
      return audio_;
    case CodecKind::Video:
      return video_;
    case CodecKind::Unspecified:
      break;
  }
  return none;
}

const RtpCodecParameters* MediaEngine::find_codec(CodecKind kind, uint8_t payload_type) const {
  const auto& list = codecs(kind);
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const RtpCodecParameters& c) { return c.payload_type == payload_type; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace rtc
