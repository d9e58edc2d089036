// The WebRTC layer's quoting of texts in error fields and messages.
#include "rtc/base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace rtc::text {
namespace {

TEST(Quote, EscapesTheShortFormsAndEveryControlAndKeepsTheRest) {
  const std::pair<std::string, std::string> table[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"\"q\" \\b\\", R"("\"q\" \\b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x01\x08\x0c\x1b\x1f\x7f", R"("\u{1}\u{8}\u{c}\u{1b}\u{1f}\u{7f}")"},
      // C1 controls come as two UTF-8 bytes and show as one code point.
      {"a\xC2\x80z\xC2\x9F", R"("a\u{80}z\u{9f}")"},
      // Past the C1 range, a cut-off lead byte and other UTF-8 stay as they are.
      {"\xC2\xA0 caf\xC3\xA9 \xC2", "\"\xC2\xA0 caf\xC3\xA9 \xC2\""},
  };
  for (const auto& [text, quoted] : table) EXPECT_EQ(quote(text), quoted) << quoted;
}

TEST(ShortEscape, AppendsOnlyForTheFiveSharedForms) {
  const std::pair<char, std::string> escaped[] = {
      {'"', R"(\")"}, {'\\', R"(\\)"}, {'\n', R"(\n)"}, {'\r', R"(\r)"}, {'\t', R"(\t)"}};
  for (const auto& [c, form] : escaped) {
    std::string out = "x";
    EXPECT_TRUE(append_short_escape(out, c));
    EXPECT_EQ(out, "x" + form);
  }
  for (char c : {'\0', '\b', '\f', '/', 'a', '\x7f'}) {
    std::string out = "x";
    EXPECT_FALSE(append_short_escape(out, c));
    EXPECT_EQ(out, "x");
  }
}

}  // namespace
}  // namespace rtc::text
