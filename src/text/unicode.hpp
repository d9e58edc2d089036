#pragma once
// The program's Unicode helpers beside its UTF-8 codec (text/utf8.hpp): full lower-casing and
// White_Space trimming. Console input and arguments arrive as bytes; these decide what is text.
#include <optional>
#include <string>
#include <string_view>

namespace norvale::text {

// Full Unicode lower-case mapping of valid UTF-8 text; nothing when the text is not valid UTF-8.
std::optional<std::string> to_lower(std::string_view utf8);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// `utf8` without the White_Space code points at either end; the inside is left as it is.
// The text must be valid UTF-8.
std::string trim_white_space(std::string_view utf8);

}  // namespace norvale::text
