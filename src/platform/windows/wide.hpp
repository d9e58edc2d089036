#pragma once
// UTF-8 and UTF-16 conversions for the Windows side, strict both ways.
#include <optional>
#include <string>
#include <string_view>

namespace platform::windows {

// Nothing when the text is not valid UTF-8.
std::optional<std::wstring> widen(std::string_view utf8);
// Nothing when the text holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view utf16);

}  // namespace platform::windows
