#include "session/session_error.hpp"

#include "platform/os_error.hpp"

namespace norvale {

std::string_view to_string(ProgramError code) {
  switch (code) {
    case ProgramError::RoleRequired:
      return "ROLE_REQUIRED";
    case ProgramError::IceGatherTimeout:
      return "ICE_GATHER_TIMEOUT";
    case ProgramError::LocalDescriptionMissing:
      return "LOCAL_DESCRIPTION_MISSING";
    case ProgramError::WebrtcConnectionTimeout:
      return "WEBRTC_CONNECTION_TIMEOUT";
    case ProgramError::RemoteTrackTimeout:
      return "REMOTE_TRACK_TIMEOUT";
    case ProgramError::RemoteTrackChannelClosed:
      return "REMOTE_TRACK_CHANNEL_CLOSED";
    case ProgramError::RemoteRtpTimeout:
      return "REMOTE_RTP_TIMEOUT";
    case ProgramError::RemoteTrackEnded:
      return "REMOTE_TRACK_ENDED";
    case ProgramError::RemoteOpusSignalNotEstablished:
      return "REMOTE_OPUS_SIGNAL_NOT_ESTABLISHED";
  }
  return "UNKNOWN";
}

SessionError SessionError::program(ProgramError code) { return SessionError(Program{code}); }

SessionError SessionError::custom(std::string text) { return SessionError(Custom{std::move(text)}); }

SessionError SessionError::os(int error_number) { return SessionError(Os{error_number}); }

SessionError SessionError::io(std::string kind, std::string message) {
  return SessionError(Io{std::move(kind), std::move(message)});
}

SessionError SessionError::invalid_utf8() { return io("InvalidData", "stream did not contain valid UTF-8"); }

SessionError SessionError::json(std::string message, std::uint64_t line, std::uint64_t column) {
  return SessionError(Json{std::move(message), line, column});
}

SessionError SessionError::webrtc(rtc::Error error) { return SessionError(Webrtc{std::move(error)}); }

SessionError SessionError::opus(std::string function, int code, std::string code_name, std::string_view text) {
  std::string message = function + ": " + std::string(text);
  return SessionError(Opus{std::move(function), code, std::move(code_name), std::move(message)});
}

SessionError SessionError::task(rtc::TaskFailure failure) { return SessionError(Task{std::move(failure)}); }

bool SessionError::is_program(ProgramError code) const {
  const auto* p = std::get_if<Program>(&kind_);
  return p && p->code == code;
}

std::string SessionError::debug() const {
  struct Describe {
    std::string operator()(const Program& e) const { return custom(to_string(e.code)); }
    std::string operator()(const Custom& e) const { return custom(e.text); }
    static std::string custom(std::string_view text) {
      return "Custom { kind: Other, error: " + rtc::quote(text) + " }";
    }
    std::string operator()(const Os& e) const {
      return "Os { code: " + std::to_string(e.code) + ", kind: " + std::string(platform::os_error_kind(e.code)) +
             ", message: " + rtc::quote(platform::os_error_message(e.code)) + " }";
    }
    std::string operator()(const Io& e) const {
      return "Error { kind: " + e.kind + ", message: " + rtc::quote(e.message) + " }";
    }
    std::string operator()(const Json& e) const {
      return "Error(" + rtc::quote(e.message) + ", line: " + std::to_string(e.line) +
             ", column: " + std::to_string(e.column) + ")";
    }
    std::string operator()(const Webrtc& e) const { return e.error.debug(); }
    std::string operator()(const Opus& e) const {
      return "Error { function: " + rtc::quote(e.function) + ", code: " + e.code_name + " }";
    }
    std::string operator()(const Task& e) const { return e.failure.description; }
  };
  return std::visit(Describe{}, kind_);
}

}  // namespace norvale
