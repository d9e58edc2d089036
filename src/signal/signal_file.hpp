#pragma once
// The signal files that carry each side's session description from one machine to the other.
#include <cstddef>
#include <string>
#include <string_view>

#include "session/session_error.hpp"
#include "signal/signal_description.hpp"

namespace norvale {

inline constexpr std::string_view kOfferFileName = "norvale-offer.json";
inline constexpr std::string_view kAnswerFileName = "norvale-answer.json";

// A real signal file holds a few kilobytes; reading stops past this many bytes.
inline constexpr std::size_t kSignalFileLimit = std::size_t{1024} * 1024;

// `text` as a JSON string: ", \ and control characters escaped, everything else as it is.
std::string json_string(std::string_view text);

// The file's bytes: four lines (brace, type member, sdp member, brace), no line end after the last.
std::string format_signal_file(const SignalDescription& description);

// Writes the description to `file_name`, replacing any earlier file of that name.
Outcome<void> write_signal_file(const SignalDescription& description, std::string_view file_name);

// Reads the peer's description from `path`: the file system's error, a FileTooLarge error past
// kSignalFileLimit bytes, or the reader's error with its line and column, or the description.
Outcome<SignalDescription> read_signal_file(std::string_view path);

}  // namespace norvale
