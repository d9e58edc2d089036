#include "platform/interfaces.hpp"

#include <algorithm>

namespace platform {

std::vector<asio::ip::address_v4> usable_ipv4_addresses(std::span<const InterfaceAddress> listed) {
  std::vector<asio::ip::address_v4> out;
  for (const auto& entry : listed) {
    const auto bytes = entry.address.to_bytes();
    const bool link_local = bytes[0] == 169 && bytes[1] == 254;
    if (!entry.up || entry.address.is_loopback() || link_local || entry.address.is_unspecified()) continue;
    if (std::find(out.begin(), out.end(), entry.address) == out.end()) out.push_back(entry.address);
  }
  return out;
}

std::expected<std::vector<asio::ip::address_v4>, int> usable_ipv4_addresses() {
  auto listed = list_interface_addresses();
  if (!listed) return std::unexpected(listed.error());
  return usable_ipv4_addresses(*listed);
}

}  // namespace platform
