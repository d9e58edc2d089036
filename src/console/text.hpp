#pragma once
// Unicode helpers for the console: strict UTF-8 decoding and encoding, full lower-casing and
// White_Space trimming. Console input and arguments arrive as bytes; these decide what is text.
#include <optional>
#include <string>
#include <string_view>

namespace norvale::text {

// The code points of `bytes`, or nothing when they are not valid UTF-8 (overlong forms,
// surrogates, values above U+10FFFF and cut-off sequences are all invalid).
std::optional<std::u32string> decode_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// UTF-8 for code points that decode_utf8 could have produced.
std::string encode_utf8(std::u32string_view code_points);

// Full Unicode lower-case mapping of valid UTF-8 text; nothing when the text is not valid UTF-8.
std::optional<std::string> to_lower(std::string_view utf8);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// `utf8` without the White_Space code points at either end; the inside is left as it is.
// The text must be valid UTF-8.
std::string trim_white_space(std::string_view utf8);

}  // namespace norvale::text
