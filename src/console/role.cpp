#include "console/role.hpp"

#include "text/text.hpp"

namespace norvale {

std::string_view role_name(Role role) { return role == Role::Offer ? "offer" : "answer"; }

std::optional<Role> parse_role(std::string_view argument) {
  const auto lowered = text::to_lower(argument);
  if (!lowered) return std::nullopt;
  if (*lowered == "offer") return Role::Offer;
  if (*lowered == "answer") return Role::Answer;
  return std::nullopt;
}

std::optional<Role> select_role(std::span<const std::string> arguments) {
  return parse_role(arguments.empty() ? std::string_view{} : std::string_view{arguments.front()});
}

}  // namespace norvale
