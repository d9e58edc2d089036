#include "console/banner.hpp"

#include "console/console.hpp"
#include "session/stun_server.hpp"

namespace norvale {

std::vector<std::string> banner_lines() {
  return {
      "NORVALE=RUNNING",
      "IMPLEMENTATION_STATE=EXPERIMENTAL",
      "PRODUCTION_BUILD_AUTHORITY=NONE",
      "AUTHORITY_ESTABLISHED=FALSE",
      "REAL_AUDIO_ENDPOINT_USED=FALSE",
      "TURN_CONFIGURED=FALSE",
      "STUN_SERVER=" + stun_host_port(),
      "",
  };
}

std::vector<std::string> usage_lines() { return {"USAGE:", "  norvale.exe offer", "  norvale.exe answer"}; }

void print_banner() {
  for (const auto& text : banner_lines()) console::line(text);
}

void print_usage() {
  for (const auto& text : usage_lines()) console::error_line(text);
}

}  // namespace norvale
