#pragma once
// The grammar of ICE credentials (RFC 8839 §5.4): ice-ufrag is 4 to 256 ice-chars, ice-pwd 22 to
// 256. The SDP reader refuses anything else, and ICE checks again before it uses them: a
// credential goes into every connectivity check we send, so an unbounded one would let a
// description make us send whatever it likes, as large as it likes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rtc {

// ALPHA / DIGIT / "+" / "/".
inline constexpr std::string_view kIceChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";

enum class IceCredentialKind { Ufrag, Pwd };

struct IceCredentialBounds {
  std::size_t min = 0;
  std::size_t max = 0;
};

constexpr IceCredentialBounds ice_credential_bounds(IceCredentialKind kind) {
  return kind == IceCredentialKind::Ufrag ? IceCredentialBounds{4, 256} : IceCredentialBounds{22, 256};
}

// "ice-ufrag" or "ice-pwd": the attribute's name.
std::string_view to_string(IceCredentialKind kind);

// Why `value` is not a valid credential of `kind`, or nullopt when it is.
std::optional<std::string> ice_credential_problem(IceCredentialKind kind, std::string_view value);

}  // namespace rtc
