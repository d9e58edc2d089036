#pragma once
// Owners of the libopus encoder and decoder: each is destroyed on every path out of the routine
// that made it.
#include <opus.h>

#include <memory>

#include "session/session_error.hpp"

namespace norvale {

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct OpusDecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};
using OpusEncoderOwner = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;
using OpusDecoderOwner = std::unique_ptr<OpusDecoder, OpusDecoderDeleter>;

// libopus's own code for -1 to -7; -8 (a code outside its list) for anything else.
int kept_opus_code(int code);

// The name of a libopus error code (BadArg, ..., AllocFail, Unknown).
std::string_view opus_code_name(int code);

// The failure of libopus call `function` that returned `code`, with libopus's name and text for it.
SessionError opus_failure(std::string function, int code);

// 48 kHz stereo, VOIP application, every other setting at libopus's default.
Outcome<OpusEncoderOwner> make_encoder();
// 48 kHz stereo.
Outcome<OpusDecoderOwner> make_decoder();

}  // namespace norvale
