#pragma once
// The whole run as one sequence of steps; main only starts it and reports its result.
#include <asio/awaitable.hpp>

#include <string>
#include <vector>

#include "session/session_error.hpp"

namespace norvale {

// Runs one session. `arguments` are the command-line arguments after the program name.
asio::awaitable<Outcome<void>> run_session(std::vector<std::string> arguments);

}  // namespace norvale
