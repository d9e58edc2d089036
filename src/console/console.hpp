#pragma once
// The console protocol's output: whole lines on standard output and standard error, written
// under one process-wide lock so lines of different threads never mix. A closed or broken
// stream is not the run's concern: its lines are dropped and the run goes on.
#include <string_view>

namespace norvale::console {

// Call once at start, before any other thread exists: readies the standard streams for the
// system (see platform::prepare_standard_streams).
void prepare_streams();

// One line on standard output: the text and a line feed, in a single write.
void line(std::string_view text);

// KEY=VALUE on standard output.
void status(std::string_view key, std::string_view value);

// One line on standard error, unbuffered.
void error_line(std::string_view text);

// Writes all of `bytes` to `fd` under the console lock. Returns 0, or the error number of a failure
// other than a closed or broken stream (those count as written).
int write_locked(int fd, std::string_view bytes);

}  // namespace norvale::console
