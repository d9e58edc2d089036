#pragma once
// The one public STUN server: shown in the start banner (console) and put into the peer
// connection's configuration (peer), so the two can never disagree. It lives here, the lowest
// module that both depend on.
#include <cstdint>
#include <string>
#include <string_view>

namespace norvale {

inline constexpr std::string_view kStunHost = "stun.l.google.com";
inline constexpr std::uint16_t kStunPort = 19302;

// "stun.l.google.com:19302", as the banner shows it.
inline std::string stun_host_port() { return std::string(kStunHost) + ":" + std::to_string(kStunPort); }

// "stun:stun.l.google.com:19302", as an ICE server URL.
inline std::string stun_url() { return "stun:" + stun_host_port(); }

}  // namespace norvale
