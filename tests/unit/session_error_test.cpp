#include "console/session_error.hpp"
#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace norvale {
namespace {

struct DebugCase {
  const char* name;
  SessionError error;
  std::string expected;
};

void PrintTo(const DebugCase& c, std::ostream* os) { *os << c.name; }

class SessionErrorDebug : public testing::TestWithParam<DebugCase> {};

TEST_P(SessionErrorDebug, RendersTheReportText) { EXPECT_EQ(GetParam().error.debug(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    EveryKind, SessionErrorDebug,
    testing::Values(DebugCase{"program", SessionError::program("ROLE_REQUIRED"),
                              R"(Custom { kind: Other, error: "ROLE_REQUIRED" })"},
                    DebugCase{"os_not_found", SessionError::os(ENOENT),
                              R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
                    DebugCase{"os_denied", SessionError::os(EACCES),
                              R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
                    DebugCase{"os_directory", SessionError::os(EISDIR),
                              R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })"},
                    DebugCase{"os_uncategorized", SessionError::os(EPROTO),
                              R"(Os { code: 71, kind: Uncategorized, message: "Protocol error" })"},
                    DebugCase{"invalid_utf8", SessionError::invalid_utf8(),
                              R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })"},
                    DebugCase{"json", SessionError::json("missing field `sdp`", 3, 1),
                              R"(Error("missing field `sdp`", line: 3, column: 1))"},
                    DebugCase{"json_escaped", SessionError::json("unknown variant `a\"b\\c\n`", 2, 40),
                              R"(Error("unknown variant `a\"b\\c\n`", line: 2, column: 40))"},
                    DebugCase{"json_control", SessionError::json("control character (\\u0000-\\u001F) found", 1, 5),
                              R"(Error("control character (\\u0000-\\u001F) found", line: 1, column: 5))"},
                    DebugCase{"webrtc_message", SessionError::webrtc(rtc::Error::other("track is not binding yet")),
                              R"(Other("track is not binding yet"))"},
                    DebugCase{"webrtc_fields",
                              SessionError::webrtc(rtc::Error::named(rtc::ErrorCode::DtlsFailed, {{"alert", "42"}})),
                              R"(DtlsFailed { alert: 42 })"},
                    DebugCase{"opus", SessionError::opus("opus_decode", -4),
                              R"(Error { function: "opus_decode", code: InvalidPacket })"},
                    DebugCase{"task", SessionError::task({"task failed: sender stopped"}),
                              "task failed: sender stopped"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SessionErrorQuoting, EscapesControlCharactersInsideQuotes) {
  EXPECT_EQ(SessionError::program("A\tB\x01\x7f").debug(), R"(Custom { kind: Other, error: "A\tB\u{1}\u{7f}" })");
  // C1 controls (U+0080..U+009F) are control characters too.
  EXPECT_EQ(SessionError::program("A\xC2\x85Z\xC3\xA9").debug(),
            "Custom { kind: Other, error: \"A\\u{85}Z\xC3\xA9\" }");
}

TEST(SessionErrorOpus, NamesEveryLibopusCodeAndKeepsItsText) {
  const std::pair<int, const char*> codes[] = {
      {-1, "BadArg"},       {-2, "BufferTooSmall"}, {-3, "InternalError"}, {-4, "InvalidPacket"}, {-5, "Unimplemented"},
      {-6, "InvalidState"}, {-7, "AllocFail"},      {-8, "Unknown"},       {0, "Unknown"},        {3, "Unknown"}};
  for (const auto& [code, name] : codes) {
    EXPECT_EQ(opus_code_name(code), name) << code;
  }
  const auto error = SessionError::opus("opus_encode", -1);
  const auto& opus = std::get<SessionError::Opus>(error.kind());
  EXPECT_EQ(opus.message, "opus_encode: invalid argument");
  EXPECT_EQ(opus.code, -1);
}

TEST(SessionErrorOs, MapsErrnoToItsCategory) {
  const std::pair<int, const char*> table[] = {
      {ENOENT, "NotFound"},
      {EPERM, "PermissionDenied"},
      {EACCES, "PermissionDenied"},
      {EISDIR, "IsADirectory"},
      {ENOTDIR, "NotADirectory"},
      {EEXIST, "AlreadyExists"},
      {EAGAIN, "WouldBlock"},
      {EWOULDBLOCK, "WouldBlock"},
      {EINTR, "Interrupted"},
      {EPIPE, "BrokenPipe"},
      {EINVAL, "InvalidInput"},
      {ENOMEM, "OutOfMemory"},
      {ENOSPC, "StorageFull"},
      {EROFS, "ReadOnlyFilesystem"},
      {ELOOP, "FilesystemLoop"},
      {EMLINK, "TooManyLinks"},
      {ENAMETOOLONG, "InvalidFilename"},
      {EBUSY, "ResourceBusy"},
      {EDEADLK, "Deadlock"},
      {EXDEV, "CrossesDevices"},
      {ETXTBSY, "ExecutableFileBusy"},
      {EFBIG, "FileTooLarge"},
      {ESPIPE, "NotSeekable"},
      {E2BIG, "ArgumentListTooLong"},
      {ENOSYS, "Unsupported"},
      {ECONNREFUSED, "ConnectionRefused"},
      {ECONNRESET, "ConnectionReset"},
      {ECONNABORTED, "ConnectionAborted"},
      {ENOTCONN, "NotConnected"},
      {EADDRINUSE, "AddrInUse"},
      {EADDRNOTAVAIL, "AddrNotAvailable"},
      {ENETDOWN, "NetworkDown"},
      {ENETUNREACH, "NetworkUnreachable"},
      {EHOSTUNREACH, "HostUnreachable"},
      {ETIMEDOUT, "TimedOut"},
      {ESTALE, "StaleNetworkFileHandle"},
      {EDQUOT, "QuotaExceeded"},
      {ENOTEMPTY, "DirectoryNotEmpty"},
      {EIO, "Uncategorized"},
      {ENOEXEC, "Uncategorized"},
      {EPROTO, "Uncategorized"},
      {9999, "Uncategorized"},
  };
  for (const auto& [number, kind] : table) {
    EXPECT_EQ(platform::os_error_kind(number), kind) << number;
  }
}

TEST(SessionErrorOs, EveryErrnoHasOneOfTheKnownCategoriesAndItsOwnMessage) {
  const std::set<std::string_view> known = {"NotFound",           "PermissionDenied",
                                            "IsADirectory",       "NotADirectory",
                                            "AlreadyExists",      "WouldBlock",
                                            "Interrupted",        "BrokenPipe",
                                            "InvalidInput",       "OutOfMemory",
                                            "StorageFull",        "ReadOnlyFilesystem",
                                            "FilesystemLoop",     "TooManyLinks",
                                            "InvalidFilename",    "ResourceBusy",
                                            "Deadlock",           "CrossesDevices",
                                            "ExecutableFileBusy", "FileTooLarge",
                                            "NotSeekable",        "ArgumentListTooLong",
                                            "Unsupported",        "ConnectionRefused",
                                            "ConnectionReset",    "ConnectionAborted",
                                            "NotConnected",       "AddrInUse",
                                            "AddrNotAvailable",   "NetworkDown",
                                            "NetworkUnreachable", "HostUnreachable",
                                            "TimedOut",           "StaleNetworkFileHandle",
                                            "QuotaExceeded",      "DirectoryNotEmpty",
                                            "Uncategorized"};
  std::set<std::string_view> seen;
  for (int number = 1; number < 134; ++number) {
    const auto kind = platform::os_error_kind(number);
    EXPECT_TRUE(known.contains(kind)) << number << " " << kind;
    seen.insert(kind);
    EXPECT_FALSE(platform::os_error_message(number).empty()) << number;
  }
  // Every category is reachable from some error number.
  EXPECT_EQ(seen, known);
}

TEST(SessionErrorProgram, TellsItsCode) {
  const auto error = SessionError::program("REMOTE_TRACK_TIMEOUT");
  EXPECT_TRUE(error.is_program("REMOTE_TRACK_TIMEOUT"));
  EXPECT_FALSE(error.is_program("REMOTE_RTP_TIMEOUT"));
  EXPECT_FALSE(error.is_program(""));
  EXPECT_FALSE(SessionError::os(ENOENT).is_program("NotFound"));
  EXPECT_FALSE(SessionError::webrtc(rtc::Error::other("ROLE_REQUIRED")).is_program("ROLE_REQUIRED"));
}

TEST(SessionErrorOutcome, CarriesAValueOrAnError) {
  const Outcome<int> good = 5;
  const Outcome<int> bad = fail(SessionError::program("X"));
  EXPECT_EQ(good.value_or(0), 5);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is_program("X"));
}

}  // namespace
}  // namespace norvale
