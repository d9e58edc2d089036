/*
 * Checks UTF-8 reading and writing, plain quoting and hex digits against expected results written
 * out in tables. One table of byte strings drives three functions, so the length lookup, the
 * validity check and the decoder must agree on each entry. The other tests go through longer text,
 * offsets inside it and single characters.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../support/printing.hpp"

namespace norvale {
namespace {

struct SequenceCase {
  std::string bytes;
  std::size_t length;  // of the sequence at the first byte; 0 when none starts there
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SequenceCase. Escaping keeps malformed bytes readable in failure output.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << testing_support::escaped(c.bytes); }

class SequenceLength : public testing::TestWithParam<SequenceCase> {};

// The edges of each row of RFC 3629's table of well-formed sequences, and one step past each.
TEST_P(SequenceLength, AcceptsExactlyTheWellFormedSequences) {
  const auto& c = GetParam();
  EXPECT_EQ(utf8::sequence_length_at(c.bytes, 0), c.length);
  // Each entry is nonempty and holds either one whole sequence or none, so length equals size just
  // for the valid ones: E2 82 has length 0 but size 2, and must be rejected. An entry with bytes
  // after its sequence would break this shortcut.
  EXPECT_EQ(utf8::is_valid(c.bytes), c.length == c.bytes.size());
  EXPECT_EQ(utf8::decode(c.bytes).has_value(), c.length == c.bytes.size());
}

// Rejected entries sit right beside accepted ones: E0 9F BF would give 0x7FF, which fits in two
// bytes, while E0 A0 80 gives 0x800, the first value that needs three.
INSTANTIATE_TEST_SUITE_P(
    Table, SequenceLength,
    testing::Values(SequenceCase{"\x7F", 1}, SequenceCase{"\x80", 0},  // lone continuation
                    SequenceCase{"\xC1\xBF", 0},                       // overlong two bytes
                    SequenceCase{"\xC2\x80", 2}, SequenceCase{"\xDF\xBF", 2},
                    SequenceCase{"\xE0\x9F\xBF", 0},  // overlong three bytes
                    SequenceCase{"\xE0\xA0\x80", 3}, SequenceCase{"\xED\x9F\xBF", 3}, SequenceCase{"\xED\xA0\x80", 0},
                    SequenceCase{"\xED\xBF\xBF", 0},  // surrogates
                    SequenceCase{"\xEE\x80\x80", 3}, SequenceCase{"\xEF\xBF\xBF", 3},
                    SequenceCase{"\xF0\x8F\xBF\xBF", 0},  // overlong four bytes
                    SequenceCase{"\xF0\x90\x80\x80", 4}, SequenceCase{"\xF4\x8F\xBF\xBF", 4},
                    SequenceCase{"\xF4\x90\x80\x80", 0}, SequenceCase{"\xF5\x80\x80\x80", 0},  // past U+10FFFF
                    SequenceCase{"\xE2\x82", 0}, SequenceCase{"\xF0\x90\x80", 0},              // cut off
                    SequenceCase{"\xE2\x28\xA1", 0}, SequenceCase{"\xF0\x90\x28\x80", 0},      // not continued
                    SequenceCase{"\xFF", 0}));

TEST(Utf8, RoundTripsEveryKindOfSequence) {
  // Has the lowest and highest code point of each multi-byte length. A zero byte can't be added to
  // this literal, since the string would end there.
  const std::string text = "a\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  const auto decoded = utf8::decode(text);
  // Stops the test here on failure, as the lines below dereference the optional.
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (std::u32string{U'a', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}));
  EXPECT_EQ(utf8::encode(*decoded), text);
}

TEST(Utf8, FindsTheSequenceInsideTheText) {
  // Offsets: x at 0, C3 A9 at 1 and 2, E2 82 at 3 and 4, so the size is 5.
  const std::string text = "x\xC3\xA9\xE2\x82";
  EXPECT_EQ(utf8::sequence_length_at(text, 1), 2u);
  EXPECT_EQ(utf8::sequence_length_at(text, 3), 0u);  // cut off by the end
  // An offset equal to the size is allowed and finds no sequence.
  EXPECT_EQ(utf8::sequence_length_at(text, text.size()), 0u);
}

TEST(AsciiHelpers, QuotePlainEscapesOnlyQuotesAndBackslashes) {
  // Newline, tab and 0x01 must come through unchanged between the quotes.
  const std::pair<std::string, std::string> table[] = {
      {"", R"("")"}, {"a\"b", R"("a\"b")"}, {"\\", R"("\\")"}, {"\n\t\x01", "\"\n\t\x01\""}};
  for (const auto& [text, quoted] : table) EXPECT_EQ(text::quote_plain(text), quoted);
}

TEST(AsciiHelpers, HexDigitValueTakesEitherCaseAndNothingElse) {
  // The rejected characters are direct neighbours of the ranges 0-9, A-F and a-f, so a bound that
  // is off by one fails.
  const std::pair<char, int> table[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                        {'/', -1}, {':', -1}, {'g', -1}, {'G', -1}, {'`', -1}, {'@', -1}};
  for (const auto& [c, value] : table) EXPECT_EQ(text::hex_digit_value(c), value) << c;
}

}  // namespace
}  // namespace norvale
