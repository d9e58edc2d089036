#pragma once
// Host-name resolution for the STUN server.
#include <asio/ip/address_v4.hpp>

#include <string>
#include <vector>

namespace platform {

// The IPv4 addresses `host` resolves to (hosts file, then DNS), in the resolver's order; empty
// when it does not resolve. Blocks the calling thread.
std::vector<asio::ip::address_v4> resolve_ipv4(const std::string& host);

}  // namespace platform
