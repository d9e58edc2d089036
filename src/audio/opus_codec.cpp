#include "audio/opus_codec.hpp"

namespace norvale {

int kept_opus_code(int code) { return code <= -1 && code >= -7 ? code : -8; }

Outcome<OpusEncoderOwner> make_encoder() {
  int error = OPUS_OK;
  OpusEncoderOwner encoder(opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error));
  if (error != OPUS_OK || !encoder) {
    return fail(SessionError::opus("opus_encoder_create", kept_opus_code(error)));
  }
  return encoder;
}

Outcome<OpusDecoderOwner> make_decoder() {
  int error = OPUS_OK;
  OpusDecoderOwner decoder(opus_decoder_create(48000, 2, &error));
  if (error != OPUS_OK || !decoder) {
    return fail(SessionError::opus("opus_decoder_create", kept_opus_code(error)));
  }
  return decoder;
}

}  // namespace norvale
