#include "main/session_flow.hpp"

#include "console/banner.hpp"
#include "console/console.hpp"
#include "console/role.hpp"

namespace norvale {

asio::awaitable<Outcome<void>> run_session(std::vector<std::string> arguments) {
  print_banner();
  const auto role = select_role(arguments);
  if (!role) {
    print_usage();
    co_return fail(SessionError::program("ROLE_REQUIRED"));
  }
  console::status("ROLE", role_name(*role));

  // ---- Peer set-up, signalling and media go here. ----
  // The peer connection is not built yet, so the run stops before any later protocol line.
  co_return fail(SessionError::program("PEER_BUILD_UNAVAILABLE"));
}

}  // namespace norvale
