/*
 * Checks the signal file from both ends: how a description is written as JSON, and how it is read
 * back or refused. The writer tests compare exact bytes, the file tests run in a temporary
 * directory of their own, and the reader tests are mostly tables that call
 * parse_signal_description on text in memory. Reader errors are matched by message, line and
 * column, so a change in when the reader consumes a character shows up as a moved position. The
 * last two tests join both ends with a round trip over many characters and then cut a valid file
 * at each length.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "signal/json_reader.hpp"
#include "signal/signal_file.hpp"

namespace norvale {

// Stands in norvale itself and not in the unnamed namespace below, because lookup through the
// argument's type would not find it there.
void PrintTo(const JsonError& e, std::ostream* out) { *out << e.message << " at " << e.line << ":" << e.column; }

namespace {

// Uses CRLF line ends as SDP does, so the writer has to escape them and a lost or translated
// carriage return is noticed.
const std::string kSdp =
    "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=candidate:1 1 udp 2130706431 192.0.2.1 5000 typ host\r\n";

// Opens in binary mode so that line ends arrive unchanged on every platform. A file that cannot be
// opened gives an empty string instead of an error, and the comparison in the calling test then
// fails.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A fresh directory that the test works in, removed afterwards.
class InTempDir : public testing::Test {
 protected:
  // The random number keeps parallel runs apart. create_directory returns false when the directory
  // already exists, so a name clash stops the test before its body runs instead of letting it work
  // among old files.
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / ("norvale-signal-" + std::to_string(random()));
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
  }
  // Removes whatever a test left inside, including subdirectories. A test that makes this its
  // working directory must change back first.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Gives the full path as a string; the file itself need not exist, which the tests for missing
  // files rely on.
  std::string at(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST(JsonString, EscapesExactlyTheJsonSpecials) {
  const std::pair<std::string, std::string> table[] = {
      {"", R"("")"},
      {"plain text / with slash", R"("plain text / with slash")"},
      {"\"quoted\" \\back\\", R"("\"quoted\" \\back\\")"},
      {"\r\n\t\b\f", R"("\r\n\t\b\f")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x20\x7f", "\" \x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
  };
  for (const auto& [text, json] : table) EXPECT_EQ(json_string(text), json);
}

TEST(SignalFile, HasTheFourLineLayout) {
  // The line breaks of the SDP appear as the two characters \r and \n in escaped form, so the
  // whole SDP stays on the third line. There is no newline after the closing brace.
  const std::string expected =
      "{\n"
      "  \"type\": \"offer\",\n"
      "  \"sdp\": \"v=0\\r\\no=- 1 2 IN IP4 0.0.0.0\\r\\ns=-\\r\\nt=0 0\\r\\n"
      "a=candidate:1 1 udp 2130706431 192.0.2.1 5000 typ host\\r\\n\"\n"
      "}";
  EXPECT_EQ(format_signal_file({"offer", kSdp}), expected);
}

TEST_F(InTempDir, WritesTheFileAndReadsBackTheSameDescription) {
  // The added line puts a quote, a backslash, a tab, a control byte, DEL and a two-byte character
  // through the file, so both escaped and raw output must survive the trip.
  const SignalDescription answer{"answer", kSdp + "a=x:\"\\\t\x01\x7f\xC3\xA9\r\n"};
  ASSERT_TRUE(write_signal_file(answer, at("norvale-answer.json")));
  // Compares the bytes on disk before reading back. A line-end translation in the writer would be
  // caught here even if the reader accepted the result.
  EXPECT_EQ(slurp(at("norvale-answer.json")), format_signal_file(answer));
  const auto read = read_signal_file(at("norvale-answer.json"));
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(*read, answer);
}

TEST_F(InTempDir, ReplacesAnEarlierFileInsteadOfAppending) {
  const std::string path = at("norvale-offer.json");
  // The old content is far longer than the new file, so a writer that overwrites without
  // truncating leaves a tail of x and fails too. The temporary stream closes at the end of this
  // statement, before the write begins.
  std::ofstream(path) << std::string(5000, 'x');
  ASSERT_TRUE(write_signal_file({"offer", "v=0\r\n"}, path));
  EXPECT_EQ(slurp(path), format_signal_file({"offer", "v=0\r\n"}));
}

TEST_F(InTempDir, RelativeNamesLandInTheWorkingDirectory) {
  // The working directory belongs to the whole process, so it is saved here and restored before
  // any assertion. A failing ASSERT returns at once, and later tests would then start in a
  // directory that TearDown has removed.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const auto written = write_signal_file({"offer", "v=0\r\n"}, kOfferFileName);
  const auto read = read_signal_file(kOfferFileName);
  std::filesystem::current_path(before);
  ASSERT_TRUE(written);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "norvale-offer.json"));
}

// The error of a read, without its value.
Outcome<void> status_of(const Outcome<SignalDescription>& read) {
  // Drops the description so that reads and writes fit the same result type in the table below. A
  // read that succeeds stays a success, and the table's loop then reports it.
  if (read) return {};
  return fail(read.error());
}

TEST_F(InTempDir, ReportsFileSystemErrors) {
  // A directory that holds the file's name makes both the write and the read of that path fail
  // with IsADirectory.
  std::filesystem::create_directory(dir_ / "norvale-offer.json");
  // The kind is the same on every system; the whole report is the POSIX one (Windows has its
  // own codes and texts).
  struct Case {
    // The result of a call that has already run: the calls happen while the table is being filled,
    // and the loop only inspects them.
    Outcome<void> result;
    const char* kind;
    const char* posix;
  };
  // The name with a NUL inside needs the explicit length 3, since a plain literal would end after
  // the a. Its report has the Error form without a system number, unlike the Os rows, and the kind
  // is InvalidInput.
  const Case cases[] = {
      {write_signal_file({"offer", ""}, at("norvale-offer.json")), "IsADirectory",
       R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })"},
      {write_signal_file({"offer", ""}, at("missing/norvale-offer.json")), "NotFound",
       R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {status_of(read_signal_file(at("absent.json"))), "NotFound",
       R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {status_of(read_signal_file("")), "NotFound",
       R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {status_of(read_signal_file(at("norvale-offer.json"))), "IsADirectory",
       R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })"},
      {status_of(read_signal_file(std::string("a\0b", 3))), "InvalidInput",
       R"(Error { kind: InvalidInput, message: "file name contained an unexpected NUL byte" })"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result);
    const auto debug = c.result.error().debug();
    // The trailing comma makes the match cover the whole kind, so a longer kind that merely starts
    // with the same letters does not pass.
    EXPECT_NE(debug.find(std::string("kind: ") + c.kind + ","), std::string::npos) << debug;
#ifndef _WIN32
    EXPECT_EQ(debug, c.posix);
#endif
  }
}

TEST_F(InTempDir, ReportsAReaderErrorWithItsPosition) {
  std::ofstream(at("bad.json"), std::ios::binary) << "{\n  \"type\": \"offer\"\n}";
  const auto read = read_signal_file(at("bad.json"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().debug(), R"(Error("missing field `sdp`", line: 3, column: 1))");
}

TEST_F(InTempDir, StopsReadingPastTheSizeLimit) {
  const std::string file = format_signal_file({"offer", kSdp});
  // The padding brings the file to exactly kSignalFileLimit bytes. Newlines after the closing
  // brace are whitespace to the reader, so the content stays valid and only the size is under
  // test.
  const std::string padded = file + std::string(kSignalFileLimit - file.size(), '\n');
  std::ofstream(at("at-limit.json"), std::ios::binary) << padded;
  // One more space would be harmless JSON, so a refusal of this file can only come from its size.
  std::ofstream(at("over-limit.json"), std::ios::binary) << padded << ' ';
  const auto at_limit = read_signal_file(at("at-limit.json"));
  ASSERT_TRUE(at_limit) << at_limit.error().debug();
  EXPECT_EQ(*at_limit, (SignalDescription{"offer", kSdp}));
  // A file one byte over, and a device that never ends, are both refused before the JSON reader.
  std::vector<std::string> paths = {at("over-limit.json")};
#ifndef _WIN32
  // This device has no end, so the read must stop by counting the bytes it receives; reading
  // everything first and measuring afterwards would never finish.
  paths.push_back("/dev/zero");
#endif
  for (const auto& path : paths) {
    const auto read = read_signal_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().debug(), R"(Error { kind: FileTooLarge, message: "file is larger than 1048576 bytes" })");
  }
}

// One refused text with the exact error it must give. The name goes into the test name, so it must
// be unique and use only letters, digits and underscores.
struct BadCase {
  const char* name;
  std::string json;
  // Lines start at 1, and the column is the number of characters consumed on the line, so it is 0
  // right after a newline. Characters count, not bytes: in non_ascii_variant the first letter
  // takes two bytes, yet the closing quote is at column 16, just as in capital_offer.
  JsonError error;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ReaderRefuses : public testing::TestWithParam<BadCase> {};

// Calls the parser directly, so the error is a JsonError with separate message, line and column
// and not the rendered text that read_signal_file's error gives.
TEST_P(ReaderRefuses, WithMessageLineAndColumn) {
  const auto read = parse_signal_description(GetParam().json);
  ASSERT_FALSE(read) << GetParam().json;
  EXPECT_EQ(read.error(), GetParam().error)
      << read.error().message << " " << read.error().line << ":" << read.error().column;
}

// The common end of the unknown-variant messages. The names are case-sensitive, so Offer is
// refused although offer is in the list.
const std::string kVariants = ", expected one of `Unspecified`, `offer`, `pranswer`, `answer`, `rollback`";

// A position marks where the reader stopped. A wrong type is reported after the whole scalar, so
// -12 starting at column 26 gives 28, but for a list or object at its opening bracket. A duplicate
// field is reported at the closing quote of the second key, before its value is read. In too_deep
// the brace and 127 brackets make 128 levels; the first bracket is at column 7, so the last one,
// which breaks the limit, is at 133. Unknown members are checked as strictly as known ones, as the
// rows with key x show.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderRefuses,
    testing::Values(
        BadCase{"empty", "", {"EOF while parsing a value", 1, 0}},
        BadCase{"blanks_only", "  \r\n ", {"EOF while parsing a value", 2, 1}},
        BadCase{"byte_order_mark", "\xEF\xBB\xBF{\"type\": \"offer\", \"sdp\": \"\"}", {"expected value", 1, 1}},
        BadCase{"not_json", "offer", {"expected value", 1, 1}},
        BadCase{"not_a_literal", "type=offer", {"expected ident", 1, 2}},
        BadCase{"missing_sdp", R"({"type": "offer"})", {"missing field `sdp`", 1, 17}},
        BadCase{"missing_sdp_pretty", "{\n  \"type\": \"offer\"\n}", {"missing field `sdp`", 3, 1}},
        BadCase{"missing_type", R"({"sdp": "x"})", {"missing field `type`", 1, 12}},
        BadCase{"missing_both", "{ }", {"missing field `type`", 1, 3}},
        BadCase{
            "duplicate_type", R"({"type": "offer", "sdp": "a", "type": "answer"})", {"duplicate field `type`", 1, 36}},
        BadCase{
            "duplicate_sdp", "{\"sdp\": \"a\",\n\"sdp\": \"b\", \"type\": \"offer\"}", {"duplicate field `sdp`", 2, 5}},
        BadCase{"capital_offer", R"({"type": "Offer", "sdp": "x"})", {"unknown variant `Offer`" + kVariants, 1, 16}},
        BadCase{"non_ascii_variant",
                "{\"type\": \"\xC3\x96"
                "ffer\", \"sdp\": \"x\"}",
                {"unknown variant `\xC3\x96"
                 "ffer`" +
                     kVariants,
                 1, 16}},
        BadCase{"empty_variant", R"({"type": "", "sdp": "x"})", {"unknown variant ``" + kVariants, 1, 11}},
        BadCase{"trailing_text", R"({"type": "offer", "sdp": "x"} x)", {"trailing characters", 1, 31}},
        BadCase{"second_brace", R"({"type": "offer", "sdp": "x"}})", {"trailing characters", 1, 30}},
        BadCase{
            "sdp_integer", R"({"type": "offer", "sdp": 5})", {"invalid type: integer `5`, expected a string", 1, 26}},
        BadCase{"sdp_negative",
                R"({"type": "offer", "sdp": -12})",
                {"invalid type: integer `-12`, expected a string", 1, 28}},
        BadCase{"type_float",
                R"({"type": 1.5, "sdp": "x"})",
                {"invalid type: floating point `1.5`, expected a string", 1, 12}},
        BadCase{"type_exponent",
                R"({"type": 2E3, "sdp": "x"})",
                {"invalid type: floating point `2000.0`, expected a string", 1, 12}},
        BadCase{"type_null", R"({"type": null, "sdp": "x"})", {"invalid type: null, expected a string", 1, 13}},
        BadCase{
            "type_bool", R"({"type": true, "sdp": "x"})", {"invalid type: boolean `true`, expected a string", 1, 13}},
        BadCase{
            "type_array", R"({"type": ["offer"], "sdp": "x"})", {"invalid type: sequence, expected a string", 1, 10}},
        BadCase{"sdp_object", R"({"type": "offer", "sdp": {}})", {"invalid type: map, expected a string", 1, 26}},
        BadCase{
            "top_array", R"(["offer", "x"])", {"invalid type: sequence, expected struct RTCSessionDescription", 1, 1}},
        BadCase{"top_string",
                R"("offer")",
                {"invalid type: string \"offer\", expected struct RTCSessionDescription", 1, 7}},
        BadCase{"raw_control",
                "{\"type\": \"offer\", \"sdp\": \"a\x01"
                "b\"}",
                {"control character (\\u0000-\\u001F) found while parsing a string", 1, 28}},
        BadCase{"raw_newline",
                "{\"type\": \"offer\", \"sdp\": \"v=0\nb\"}",
                {"control character (\\u0000-\\u001F) found while parsing a string", 2, 0}},
        BadCase{"unterminated_string", R"({"type": "offer", "sdp": "abc)", {"EOF while parsing a string", 1, 29}},
        BadCase{"unterminated_object", R"({"type": "offer", "sdp": "x")", {"EOF while parsing an object", 1, 28}},
        BadCase{"open_brace_only", "{", {"EOF while parsing an object", 1, 1}},
        BadCase{"missing_colon", R"({"type" "offer"})", {"expected `:`", 1, 9}},
        BadCase{"missing_comma", R"({"type": "offer" "sdp": "x"})", {"expected `,` or `}`", 1, 18}},
        BadCase{"trailing_comma", R"({"type": "offer",})", {"trailing comma", 1, 18}},
        BadCase{"comma_then_end", R"({"type": "offer",)", {"EOF while parsing a value", 1, 17}},
        BadCase{"bare_key", R"({type: "offer"})", {"key must be a string", 1, 2}},
        BadCase{"number_key", R"({"type": "offer", 1: 2})", {"key must be a string", 1, 19}},
        BadCase{"invalid_escape", R"({"type": "offer", "sdp": "\x"})", {"invalid escape", 1, 28}},
        BadCase{"bad_hex", R"({"sdp": "\u12G4"})", {"invalid escape", 1, 14}},
        BadCase{"cut_hex", R"({"sdp": "\u12)", {"EOF while parsing a string", 1, 13}},
        BadCase{"lone_high_surrogate", R"({"sdp": "\uD800"})", {"unexpected end of hex escape", 1, 16}},
        BadCase{"high_then_letter", R"({"sdp": "\uD800\n"})", {"unexpected end of hex escape", 1, 17}},
        BadCase{"lone_low_surrogate", R"({"sdp": "\uDC00"})", {"lone leading surrogate in hex escape", 1, 15}},
        BadCase{"high_then_bmp", R"({"sdp": "\uD800\u0041"})", {"lone leading surrogate in hex escape", 1, 21}},
        BadCase{"invalid_utf8",
                "{\"sdp\": \"a\xFF"
                "b\"}",
                {"invalid unicode code point", 1, 11}},
        BadCase{"overlong_utf8", "{\"sdp\": \"\xC0\xAF\"}", {"invalid unicode code point", 1, 10}},
        BadCase{"encoded_surrogate", "{\"sdp\": \"\xED\xA0\x80\"}", {"invalid unicode code point", 1, 10}},
        BadCase{"cut_utf8_at_end", "{\"sdp\": \"\xE2\x82", {"invalid unicode code point", 1, 10}},
        BadCase{"bad_literal", R"({"x": tru})", {"expected ident", 1, 10}},
        BadCase{"cut_literal", R"({"x": nul)", {"EOF while parsing a value", 1, 9}},
        BadCase{"leading_zero", R"({"x": 01})", {"invalid number", 1, 8}},
        BadCase{"lone_minus", R"({"x": -})", {"invalid number", 1, 8}},
        BadCase{"bare_point", R"({"x": 1.})", {"invalid number", 1, 9}},
        BadCase{"bare_exponent", R"({"x": 1e})", {"invalid number", 1, 9}},
        BadCase{"huge_number", R"({"x": 1e999})", {"number out of range", 1, 11}},
        BadCase{"plus_sign", R"({"x": +1})", {"expected value", 1, 7}},
        BadCase{"list_without_comma", R"({"x": [1 2]})", {"expected `,` or `]`", 1, 10}},
        BadCase{"list_trailing_comma", R"({"x": [1,]})", {"trailing comma", 1, 10}},
        BadCase{"unterminated_list", R"({"x": [1)", {"EOF while parsing a list", 1, 8}},
        BadCase{"nested_missing_colon", R"({"x": {"a" 1}})", {"expected `:`", 1, 12}},
        BadCase{"crlf_position",
                "{\r\n  \"type\": \"offer\",\r\n  \"sdp\": 7\r\n}",
                {"invalid type: integer `7`, expected a string", 3, 10}},
        BadCase{"too_deep",
                "{\"x\": " + std::string(127, '[') + std::string(127, ']') + "}",
                {"recursion limit exceeded", 1, 133}}),
    [](const auto& test) { return std::string(test.param.name); });

// One accepted text and the description it must give; the name follows the same rules as in
// BadCase.
struct GoodCase {
  const char* name;
  std::string json;
  SignalDescription description;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class ReaderAccepts : public testing::TestWithParam<GoodCase> {};

// Prints the reader's message and position on refusal, since the comparison below needs a value
// and cannot run without one.
TEST_P(ReaderAccepts, FilesOfStandardPeers) {
  const auto read = parse_signal_description(GetParam().json);
  ASSERT_TRUE(read) << read.error().message << " " << read.error().line << ":" << read.error().column;
  EXPECT_EQ(*read, GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderAccepts,
    testing::Values(
        GoodCase{"own_layout", format_signal_file({"offer", kSdp}), {"offer", kSdp}},
        GoodCase{"reversed_one_line", R"({"sdp":"v=0\r\n","type":"answer"})", {"answer", "v=0\r\n"}},
        GoodCase{"extra_members",
                 R"({"type":"offer","n":-12.5e+3,"o":{"a":[1,true,false,null,{"b":"c"}],"e":[]},"sdp":"x","z":0})",
                 {"offer", "x"}},
        GoodCase{"crlf_and_tabs", "{\r\n\t\"type\" :\t\"pranswer\" ,\r\n\t\"sdp\" : \"\"\r\n}\r\n", {"pranswer", ""}},
        GoodCase{"all_type_names", R"({"type":"Unspecified","sdp":""})", {"Unspecified", ""}},
        GoodCase{"rollback", R"({"type":"rollback","sdp":""})", {"rollback", ""}},
        GoodCase{"escapes",
                 R"({"type":"offer","sdp":"\"\\\/\b\f\n\r\t\u00e9\u0041\u0000"})",
                 {"offer", std::string("\"\\/\b\f\n\r\t\xC3\xA9"
                                       "A\0",
                                       12)}},
        GoodCase{"surrogate_pair",
                 R"({"type":"offer","sdp":"\ud83c\udfb5 \uD83D\uDE00"})",
                 {"offer", "\xF0\x9F\x8E\xB5 \xF0\x9F\x98\x80"}},
        GoodCase{"raw_utf8_and_del",
                 "{\"type\":\"offer\",\"sdp\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\x7f\"}",
                 {"offer", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\x7f"}},
        GoodCase{"skipped_keys_may_repeat", R"({"x":1,"x":2,"type":"offer","sdp":""})", {"offer", ""}},
        GoodCase{"deep_but_allowed",
                 "{\"x\": " + std::string(126, '[') + std::string(126, ']') + ", \"type\":\"offer\",\"sdp\":\"\"}",
                 {"offer", ""}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Reader, RoundTripsEveryByteValueThatTheWriterCanMeet) {
  std::string sdp;
  // Covers all 128 ASCII values, including NUL, the other control characters, the quote and the
  // backslash.
  for (int c = 0; c < 0x80; ++c) sdp += static_cast<char>(c);
  // Adds the lowest and highest characters of each longer UTF-8 length: U+0080 and U+07FF in two
  // bytes, U+0800 and U+FFFF in three, U+10000 and U+10FFFF in four. A decoder whose bounds are
  // off by one would refuse one of these.
  sdp += "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  const SignalDescription description{"answer", sdp};
  const auto read = parse_signal_description(format_signal_file(description));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, description);
}

TEST(Reader, SurvivesEveryCutOfAValidFile) {
  // No prefix of a valid file may crash or read past its end; every proper prefix is refused.
  const std::string whole = R"({"type":"offer","x":[1.5e3,{"y":null}],"sdp":"a\u00e9\ud83c\udfb5\n"})";
  // Stops one short of the full length. Since the last character is the closing brace, each
  // shorter text is incomplete, and the cuts also fall inside the number, the null literal, the
  // hex escapes and the surrogate pair.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    // A separate string that ends at the cut, so a read beyond it does not quietly find the rest
    // of the valid text.
    const std::string cut = whole.substr(0, n);
    EXPECT_FALSE(parse_signal_description(cut)) << cut;
  }
  // Shows that the full text is valid, so the refusals above come from the cuts and not from a
  // mistake in the sample.
  EXPECT_TRUE(parse_signal_description(whole));
}

}  // namespace
}  // namespace norvale
