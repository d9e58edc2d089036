#pragma once
// The role taken from the command line.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvale {

enum class Role { Offer, Answer };

// "offer" or "answer".
std::string_view role_name(Role role);

// The role an argument names: exactly "offer" or "answer" after full Unicode lower-casing.
// Nothing is trimmed; text that is not valid UTF-8 names no role.
std::optional<Role> parse_role(std::string_view argument);

// The role of the first argument after the program name (`arguments` excludes the program name);
// later arguments are ignored, and no argument names no role.
std::optional<Role> select_role(std::span<const std::string> arguments);

}  // namespace norvale
