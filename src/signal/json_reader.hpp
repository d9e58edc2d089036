#pragma once
// A strict JSON reader for one session-description object. Every error carries the line and the
// column where reading stopped: lines count from 1; the column counts the characters of that line
// read so far, the one at which the reader stopped included.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "signal/signal_description.hpp"

namespace norvale {

struct JsonError {
  std::string message;
  std::uint64_t line;
  std::uint64_t column;

  bool operator==(const JsonError&) const = default;
};

// Nesting deeper than this many objects and arrays (the outer object included) is refused.
inline constexpr int kJsonDepthLimit = 128;

// Reads `bytes` as one JSON object holding "type" (one of kSdpTypeNames) and "sdp" (a string),
// once each, in any order; other members are checked and skipped.
std::expected<SignalDescription, JsonError> parse_signal_description(std::string_view bytes);

}  // namespace norvale
