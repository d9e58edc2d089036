#pragma once
// The process's standard streams and command line. Streams are named by their C descriptor
// numbers (0, 1, 2 on every system); on Windows a stream that is a real console is read and
// written as UTF-16 and converted, so typed text reaches the program as UTF-8 whatever the code
// page, while redirected streams carry the bytes unchanged.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Call once at start, before any other thread exists. POSIX: ignores SIGPIPE and puts /dev/null
// on any closed standard descriptor, so a file opened later can never take its number. Windows:
// binary mode on the standard streams (no CR LF) and a Ctrl-C that ends the process at once, as
// SIGINT does.
void prepare_standard_streams();

// Writes all of `bytes` to `fd`. Returns 0, or the error number of a failure other than a closed
// or broken stream (those count as written).
int write_all(int fd, std::string_view bytes);

// The next bytes available from `fd` (blocking): empty at the end of input. A closed descriptor
// reads as the end of input.
std::expected<std::string, int> read_some(int fd);

// The arguments after the program name, as UTF-8.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace platform
