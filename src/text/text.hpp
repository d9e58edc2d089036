#pragma once
// The program's text helpers, one unit for every module above the WebRTC layer.
//
// utf8: the program's one UTF-8 codec, strict as RFC 3629 asks: overlong forms, surrogates,
// values past U+10FFFF and cut-off sequences are not text. The console and the signal-file reader
// both decide what is text with it, so they can never disagree about the same bytes.
//
// text: full Unicode lower-casing and White_Space trimming (console input and arguments arrive as
// bytes; these decide what is text), and the small ASCII helpers of the signal-file reader.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::utf8 {

// Length of the valid sequence that starts at `bytes[at]`, or 0 when none starts there.
std::size_t sequence_length_at(std::string_view bytes, std::size_t at);

// The code points of `bytes`, or nothing when they are not valid UTF-8.
std::optional<std::u32string> decode(std::string_view bytes);

bool is_valid(std::string_view bytes);

// Appends the UTF-8 form of `c`, a Unicode scalar value (no surrogate, at most U+10FFFF).
void append(std::string& out, char32_t c);

std::string encode(std::u32string_view code_points);

}  // namespace norvale::utf8

namespace norvale::text {

// Full Unicode lower-case mapping of valid UTF-8 text; nothing when the text is not valid UTF-8.
std::optional<std::string> to_lower(std::string_view utf8);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// `utf8` without the White_Space code points at either end; the inside is left as it is.
// The text must be valid UTF-8.
std::string trim_white_space(std::string_view utf8);

// `s` in double quotes with only " and \ escaped: how the reader's messages show a string value.
std::string quote_plain(std::string_view s);

// 0..15 for a hex digit of either case, -1 for any other character.
int hex_digit_value(char c);

}  // namespace norvale::text
