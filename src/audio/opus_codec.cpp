#include "audio/opus_codec.hpp"

#include "peer/codecs.hpp"

namespace norvale {

int kept_opus_code(int code) { return code <= -1 && code >= -7 ? code : -8; }

std::string_view opus_code_name(int code) {
  switch (code) {
    case OPUS_BAD_ARG:
      return "BadArg";
    case OPUS_BUFFER_TOO_SMALL:
      return "BufferTooSmall";
    case OPUS_INTERNAL_ERROR:
      return "InternalError";
    case OPUS_INVALID_PACKET:
      return "InvalidPacket";
    case OPUS_UNIMPLEMENTED:
      return "Unimplemented";
    case OPUS_INVALID_STATE:
      return "InvalidState";
    case OPUS_ALLOC_FAIL:
      return "AllocFail";
    default:
      return "Unknown";
  }
}

SessionError opus_failure(std::string function, int code) {
  return SessionError::opus(std::move(function), code, std::string(opus_code_name(code)), opus_strerror(code));
}

Outcome<OpusEncoderOwner> make_encoder() {
  int error = OPUS_OK;
  OpusEncoderOwner encoder(opus_encoder_create(kOpusSampleRate, kOpusChannels, OPUS_APPLICATION_VOIP, &error));
  if (error != OPUS_OK || !encoder) {
    return fail(opus_failure("opus_encoder_create", kept_opus_code(error)));
  }
  return encoder;
}

Outcome<OpusDecoderOwner> make_decoder() {
  int error = OPUS_OK;
  OpusDecoderOwner decoder(opus_decoder_create(kOpusSampleRate, kOpusChannels, &error));
  if (error != OPUS_OK || !decoder) {
    return fail(opus_failure("opus_decoder_create", kept_opus_code(error)));
  }
  return decoder;
}

}  // namespace norvale
