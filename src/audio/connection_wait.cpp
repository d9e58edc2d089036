#include "audio/connection_wait.hpp"

namespace norvale {

namespace {
constexpr int kConnectionChecks = 600;
constexpr auto kConnectionCheckPause = std::chrono::milliseconds(100);
}  // namespace

asio::awaitable<Outcome<void>> wait_connected(ConnectedFlag connected, Pause pause) {
  // The first check comes at once; none follows the last pause.
  for (int attempt = 0; attempt < kConnectionChecks; ++attempt) {
    if (connected->load(std::memory_order_seq_cst)) co_return Outcome<void>{};
    co_await pause(kConnectionCheckPause);
  }
  co_return fail(SessionError::program(ProgramError::WebrtcConnectionTimeout));
}

}  // namespace norvale
