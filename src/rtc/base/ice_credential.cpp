/*
 * Tests a credential's length against the bounds of its kind, then its characters, and words only
 * the first rule broken: a 3-character ufrag with a blank in it is reported for its length alone.
 */
#include "rtc/base/ice_credential.hpp"

namespace rtc {

std::string_view to_string(IceCredentialKind kind) {
  return kind == IceCredentialKind::Ufrag ? "ice-ufrag" : "ice-pwd";
}

std::optional<std::string> ice_credential_problem(IceCredentialKind kind, std::string_view value) {
  const auto bounds = ice_credential_bounds(kind);
  const std::string name(to_string(kind));
  if (value.size() < bounds.min || value.size() > bounds.max) {
    return "a=" + name + " must be " + std::to_string(bounds.min) + " to " + std::to_string(bounds.max) +
           " characters, not " + std::to_string(value.size());
  }
  if (value.find_first_not_of(kIceChars) != std::string_view::npos) {
    return "a=" + name + " may hold only letters, digits, + and /";
  }
  return std::nullopt;
}

}  // namespace rtc
