#pragma once
// System settings a UDP socket needs before use.
#include <asio/ip/udp.hpp>

#include <system_error>

namespace platform {

// Windows reports an ICMP port-unreachable as a failed receive (WSAECONNRESET) on the socket,
// which would end a receive loop over a single stray datagram: turned off there. POSIX: nothing.
std::error_code prepare_udp_socket(asio::ip::udp::socket& socket);

}  // namespace platform
