#pragma once
// The bounded wait for the connection: 600 checks of the connected flag, 100 ms apart.
#include <asio.hpp>

#include "audio/sender.hpp"
#include "peer/handler.hpp"
#include "session/session_error.hpp"

namespace norvale {

asio::awaitable<Outcome<void>> wait_connected(ConnectedFlag connected, Pause pause = sleep_for);

}  // namespace norvale
