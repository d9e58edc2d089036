#pragma once
// Whole-file reads and writes with the operating system's error number on failure.
#include <cstddef>
#include <string>
#include <string_view>

#include "session/session_error.hpp"

namespace norvale {

// Every byte of the file at `path` (relative to the working directory), or a FileTooLarge error
// as soon as it holds more than `limit` bytes: a device or a pipe that never ends, or a huge file
// given by mistake, must not fill memory.
Outcome<std::string> read_whole_file(std::string_view path, std::size_t limit);

// Creates or empties the file at `path` and writes `bytes` to it.
Outcome<void> write_whole_file(std::string_view path, std::string_view bytes);

}  // namespace norvale
