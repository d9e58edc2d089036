#include "platform/interfaces.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <iphlpapi.h>

#include <memory>
#include <vector>

namespace platform {

std::expected<std::vector<InterfaceAddress>, int> list_interface_addresses() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the two calls; a few tries settle it.
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status =
        GetAdaptersAddresses(AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status == ERROR_NO_DATA) return std::vector<InterfaceAddress>{};
  if (status != NO_ERROR) return std::unexpected(static_cast<int>(status));
  std::vector<InterfaceAddress> out;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
    const bool up = adapter->OperStatus == IfOperStatusUp;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const auto* sa = unicast->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
      out.push_back({asio::ip::address_v4(ntohl(in->sin_addr.s_addr)), up});
    }
  }
  return out;
}

}  // namespace platform
