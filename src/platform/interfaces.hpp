#pragma once
// The machine's own IPv4 addresses, for host candidates.
#include <asio/ip/address_v4.hpp>

#include <expected>
#include <span>
#include <vector>

namespace platform {

struct InterfaceAddress {
  asio::ip::address_v4 address;
  bool up = false;
};

// Every IPv4 address of every interface, as the system lists them; or the error number.
std::expected<std::vector<InterfaceAddress>, int> list_interface_addresses();

// The addresses worth offering: of interfaces that are up, neither loopback nor link-local
// (169.254/16) nor unspecified, each once, in the given order. The same rule on every system.
std::vector<asio::ip::address_v4> usable_ipv4_addresses(std::span<const InterfaceAddress> listed);

// The same for the system's own list.
std::expected<std::vector<asio::ip::address_v4>, int> usable_ipv4_addresses();

}  // namespace platform
