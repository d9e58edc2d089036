#pragma once
// The one error type of the WebRTC layer. Every failure names what went wrong and carries its
// values, so a report read months later still says where it came from.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/base/text.hpp"

namespace rtc {

// Every kind of failure, by the name its debug form starts with. One list makes both the enum and
// the names, so a code and the name it is written with cannot drift apart.
// One family of codes per line, which the formatter would stair-step.
// clang-format off
#define RTC_ERROR_CODES(X)                                                                                             \
  X(Other)                                                                                                             \
  X(SdpParse) X(SdpCandidate)                                                                                          \
  X(RtpTooShort) X(RtpBadExtension) X(RtpExtensionRefused) X(RtpBadVersion) X(RtpBadPadding)                           \
  X(RtcpTooShort) X(RtcpMalformed) X(RtcpBadVersion) X(RtcpBadLength) X(RtcpBadPadding)                                \
  X(CodecKindUnspecified) X(PayloadTypeOutOfRange) X(PayloadTypeTaken) X(HeaderExtensionKindUnspecified)               \
  X(HeaderExtensionLimit)                                                                                              \
  X(CertificateFailed)                                                                                                 \
  X(DtlsSetupFailed) X(DtlsFailed) X(DtlsKeyExportFailed) X(DtlsHandshakeFailed) X(DtlsFingerprintMismatch)            \
  X(DtlsFingerprintInvalid) X(DtlsNoSrtpProfile) X(DtlsTimeout)                                                        \
  X(SrtpFailed) X(SrtpSessionMovedFrom) X(SrtpPacketTooShort) X(SrtpKeyLengthInvalid)                                  \
  X(SrtpMalformed) X(SrtpAuthFailed) X(SrtpReplayed) X(SrtpTooOld) X(SrtpIndexExhausted) X(SrtpStreamLimit)           \
  X(IceConfigInvalid) X(IceBindFailed) X(IceClosed) X(IceAlreadyGathering)                                             \
  X(IceNotGathering) X(IceRemoteAlreadySet) X(IceRemoteCredentialsInvalid)                                            \
  X(IceSendFailed) X(StunMessageTooLarge)                                                                              \
  X(InvalidSignalingTransition) X(InvalidState) X(InvalidAccess) X(UnsupportedFingerprintAlgorithm)                    \
  X(UnsupportedIceServerUrl) X(InvalidIceServerUrl) X(InvalidBindAddress) X(InterfaceListUnavailable)
// clang-format on

enum class ErrorCode {
#define RTC_ERROR_CODE_ENUMERATOR(name) name,
  RTC_ERROR_CODES(RTC_ERROR_CODE_ENUMERATOR)
#undef RTC_ERROR_CODE_ENUMERATOR
};

// The name a code is written with ("SdpParse").
std::string_view to_string(ErrorCode code);

class Error {
 public:
  // An error that carries only a message: written Other("...").
  static Error other(std::string message);
  // A named error with fields; each value is already in its debug form (quoted where a text).
  static Error named(ErrorCode code, std::vector<std::pair<std::string, std::string>> fields);
  // A named error wrapping one message: written Name("...").
  static Error wrapped(ErrorCode code, std::string message);

  // What went wrong, for callers that branch on it; the debug form is for people.
  ErrorCode code() const { return code_; }
  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  // Name("message"), Name { a: 1, b: "x" } or Name.
  std::string debug() const;

 private:
  ErrorCode code_ = ErrorCode::Other;
  std::string name_;
  std::string message_;
  bool has_message_ = false;
  std::vector<std::pair<std::string, std::string>> fields_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail_other(std::string message) {
  return std::unexpected<Error>(Error::other(std::move(message)));
}

// Errors quote their texts in fields and messages; the quoting is the text unit's.
using text::quote;

}  // namespace rtc
