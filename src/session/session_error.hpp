#pragma once
// The failure result of the session flow: the program's own error codes and every lower-layer
// error passed up unchanged. The report line shows debug() and nothing else.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "rtc/base/error.hpp"
#include "webrtc/runtime.hpp"

namespace norvale {

// The program's own failures; to_string gives the code the report line shows.
enum class ProgramError {
  RoleRequired,
  IceGatherTimeout,
  LocalDescriptionMissing,
  WebrtcConnectionTimeout,
  RemoteTrackTimeout,
  RemoteTrackChannelClosed,
  RemoteRtpTimeout,
  RemoteTrackEnded,
  RemoteOpusSignalNotEstablished,
};

// "ROLE_REQUIRED", "ICE_GATHER_TIMEOUT", ...
std::string_view to_string(ProgramError code);

class SessionError {
 public:
  // One of the program's own failures.
  struct Program {
    ProgramError code;
  };
  // A failure the program describes in words of its own (an exception at start, say), reported
  // in the form of a program error.
  struct Custom {
    std::string text;
  };
  // An operating-system error number from the file system or the console (errno, or a Windows
  // error code), described by the platform layer.
  struct Os {
    int code;
  };
  // A console or file error that the OS did not report: a category name and a fixed message.
  struct Io {
    std::string kind;
    std::string message;
  };
  // The signal-file reader's message and where it stopped.
  struct Json {
    std::string message;
    std::uint64_t line;
    std::uint64_t column;
  };
  struct Webrtc {
    rtc::Error error;
  };
  // A libopus call that returned an error code. The audio module, which links libopus, names it.
  struct Opus {
    std::string function;
    int code;
    std::string code_name;  // InvalidPacket, ..., Unknown
    std::string message;    // "<function>: <libopus's text for the code>"
  };
  // The sender task itself failed (it did not return a value).
  struct Task {
    rtc::TaskFailure failure;
  };
  using Kind = std::variant<Program, Custom, Os, Io, Json, Webrtc, Opus, Task>;

  static SessionError program(ProgramError code);
  static SessionError custom(std::string text);
  static SessionError os(int error_number);
  static SessionError io(std::string kind, std::string message);
  static SessionError invalid_utf8();
  static SessionError json(std::string message, std::uint64_t line, std::uint64_t column);
  static SessionError webrtc(rtc::Error error);
  static SessionError opus(std::string function, int code, std::string code_name, std::string_view text);
  static SessionError task(rtc::TaskFailure failure);

  const Kind& kind() const { return kind_; }
  bool is_program(ProgramError code) const;

  // Custom { kind: Other, error: "ROLE_REQUIRED" }, Os { code: 2, kind: NotFound, ... }, ...
  std::string debug() const;

 private:
  explicit SessionError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

template <class T>
using Outcome = std::expected<T, SessionError>;

inline std::unexpected<SessionError> fail(SessionError e) { return std::unexpected<SessionError>(std::move(e)); }

}  // namespace norvale
