/*
 * Pins down the exact text that SessionError::debug() gives for errors made by program, custom,
 * os, invalid_utf8, json, webrtc, opus and task, comparing whole strings rather than fragments. A
 * parameterised table holds at least one example of each, and the plain tests after it go deeper
 * into quoting, errno values and program codes. The errno sweep calls platform::os_error_kind and
 * platform::os_error_message directly, because it checks a range of numbers instead of chosen
 * ones. The tests share no state and can run in any order. The expected numbers and system texts
 * are those of Linux with glibc, so a platform with other values or wording would fail them.
 */
#include "session/session_error.hpp"
#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace norvale {
namespace {

// One row of the table: an error that is already built, and the report text it must give. The name
// becomes part of the generated test name, so it must be unique in the table and use only letters,
// digits and underscores.
struct DebugCase {
  const char* name;
  SessionError error;
  std::string expected;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. Without it, a failure would show the struct as raw bytes.
void PrintTo(const DebugCase& c, std::ostream* os) { *os << c.name; }

class SessionErrorDebug : public testing::TestWithParam<DebugCase> {};

// The comparison covers the full text, so a changed space, quote or field order in debug() fails
// here too.
TEST_P(SessionErrorDebug, RendersTheReportText) { EXPECT_EQ(GetParam().error.debug(), GetParam().expected); }

// The rows show that the layout depends on how the error was made. An opus error prints the name
// InvalidPacket, while its number -4 and the text "corrupted stream" do not appear. A webrtc error
// with fields prints them unquoted, as in alert: 42, but one with a message quotes it. A task
// error is its bare text with nothing around it. The expected values are raw strings, so a
// backslash in them is a literal character of the report.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, SessionErrorDebug,
    testing::Values(DebugCase{"program", SessionError::program(ProgramError::RoleRequired),
                              R"(Custom { kind: Other, error: "ROLE_REQUIRED" })"},
                    DebugCase{"custom", SessionError::custom("thread start failed"),
                              R"(Custom { kind: Other, error: "thread start failed" })"},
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
                    DebugCase{"opus", SessionError::opus("opus_decode", -4, "InvalidPacket", "corrupted stream"),
                              R"(Error { function: "opus_decode", code: InvalidPacket })"},
                    DebugCase{"task", SessionError::task({"task failed: sender stopped"}),
                              "task failed: sender stopped"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SessionErrorQuoting, EscapesControlCharactersInsideQuotes) {
  EXPECT_EQ(SessionError::custom("A\tB\x01\x7f").debug(), R"(Custom { kind: Other, error: "A\tB\u{1}\u{7f}" })");
  // C1 controls (U+0080..U+009F) are control characters too.
  EXPECT_EQ(SessionError::custom("A\xC2\x85Z\xC3\xA9").debug(), "Custom { kind: Other, error: \"A\\u{85}Z\xC3\xA9\" }");
}

// The report line of an OS error: its number, its category (errno values that are one mistake
// share one) and the system's own text.
TEST(SessionErrorOs, ReportsNumberCategoryAndSystemText) {
  // EAGAIN and EWOULDBLOCK are both 11 on Linux, so their rows expect the same line. EPERM and
  // EACCES share a category but keep their own number and text. The last row uses a number the
  // system does not define: it must still give a full report, with the category Uncategorized.
  const std::pair<int, const char*> table[] = {
      {EPERM, R"(Os { code: 1, kind: PermissionDenied, message: "Operation not permitted" })"},
      {EACCES, R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
      {EAGAIN, R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })"},
      {EWOULDBLOCK, R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })"},
      {EPIPE, R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })"},
      {ENAMETOOLONG, R"(Os { code: 36, kind: InvalidFilename, message: "File name too long" })"},
      {EFBIG, R"(Os { code: 27, kind: FileTooLarge, message: "File too large" })"},
      {ENOSPC, R"(Os { code: 28, kind: StorageFull, message: "No space left on device" })"},
      {ECONNREFUSED, R"(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })"},
      {EIO, R"(Os { code: 5, kind: Uncategorized, message: "Input/output error" })"},
      {9999, R"(Os { code: 9999, kind: Uncategorized, message: "Unknown error 9999" })"},
  };
  // The number is streamed into the failure message because the rows run in one test and have no
  // names of their own.
  for (const auto& [number, debug] : table) {
    EXPECT_EQ(SessionError::os(number).debug(), debug) << number;
  }
}

TEST(SessionErrorOs, EveryErrnoHasOneOfTheKnownCategoriesAndItsOwnMessage) {
  // This set is used in two directions: a category outside it fails inside the loop, and one that
  // no number produces fails the final comparison. Adding or renaming a category in the mapping
  // therefore means changing this list as well.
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
  // Holds views and not copies, so it relies on the category texts outliving the loop pass that
  // produced them.
  std::set<std::string_view> seen;
  // Runs from 1 to 133, the highest errno on common Linux targets; 0 is left out because it means
  // success. Numbers such as 41 that Linux leaves unassigned are visited too, and they also need a
  // known category and a message that is not empty.
  for (int number = 1; number < 134; ++number) {
    const auto kind = platform::os_error_kind(number);
    EXPECT_TRUE(known.contains(kind)) << number << " " << kind;
    seen.insert(kind);
    EXPECT_FALSE(platform::os_error_message(number).empty()) << number;
  }
  // Every category is reachable from some error number.
  EXPECT_EQ(seen, known);
}

// The codes the report line shows for the program's own failures.
TEST(SessionErrorProgram, NamesEachCodeAndTellsItApart) {
  // Pairs each code with the fixed text used in reports. Changing a text on one side only breaks
  // both the to_string check and the debug() check below.
  const std::pair<ProgramError, const char*> table[] = {
      {ProgramError::RoleRequired, "ROLE_REQUIRED"},
      {ProgramError::IceGatherTimeout, "ICE_GATHER_TIMEOUT"},
      {ProgramError::LocalDescriptionMissing, "LOCAL_DESCRIPTION_MISSING"},
      {ProgramError::WebrtcConnectionTimeout, "WEBRTC_CONNECTION_TIMEOUT"},
      {ProgramError::RemoteTrackTimeout, "REMOTE_TRACK_TIMEOUT"},
      {ProgramError::RemoteTrackChannelClosed, "REMOTE_TRACK_CHANNEL_CLOSED"},
      {ProgramError::RemoteRtpTimeout, "REMOTE_RTP_TIMEOUT"},
      {ProgramError::RemoteTrackEnded, "REMOTE_TRACK_ENDED"},
      {ProgramError::RemoteOpusSignalNotEstablished, "REMOTE_OPUS_SIGNAL_NOT_ESTABLISHED"}};
  for (const auto& [code, text] : table) {
    EXPECT_EQ(to_string(code), text);
    // The same error is then checked twice: by its rendered text, which has the same shape as a
    // custom error, and by the code it still carries.
    const auto error = SessionError::program(code);
    EXPECT_EQ(error.debug(), "Custom { kind: Other, error: \"" + std::string(text) + "\" }");
    EXPECT_TRUE(error.is_program(code)) << text;
  }
  // Two different codes must not match each other, or a caller asking for one timeout would also
  // get the other.
  EXPECT_FALSE(SessionError::program(ProgramError::RemoteTrackTimeout).is_program(ProgramError::RemoteRtpTimeout));
  // A custom error with the text ROLE_REQUIRED renders exactly like the program error of that
  // name, yet it must not count as one. So is_program has to go by the stored code and cannot be
  // replaced by a comparison of the text.
  EXPECT_FALSE(SessionError::custom("ROLE_REQUIRED").is_program(ProgramError::RoleRequired));
  EXPECT_FALSE(SessionError::os(ENOENT).is_program(ProgramError::RoleRequired));
}

}  // namespace
}  // namespace norvale
