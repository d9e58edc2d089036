#pragma once
// The program's one UTF-8 codec, strict as RFC 3629 asks: overlong forms, surrogates, values past
// U+10FFFF and cut-off sequences are not text. The console and the signal-file reader both decide
// what is text with it, so they can never disagree about the same bytes.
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
