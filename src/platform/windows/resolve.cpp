#include "platform/resolve.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

namespace platform {
namespace {

// getaddrinfo needs Winsock started; the count is per process, so this is harmless twice.
struct WinsockStarted {
  WinsockStarted() {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockStarted() {
    if (ok) WSACleanup();
  }
  WinsockStarted(const WinsockStarted&) = delete;
  WinsockStarted& operator=(const WinsockStarted&) = delete;
  bool ok = false;
};

}  // namespace

std::vector<asio::ip::address_v4> resolve_ipv4(const std::string& host) {
  static const WinsockStarted winsock;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return {};
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, &freeaddrinfo);
  std::vector<asio::ip::address_v4> out;
  for (const auto* i = list; i; i = i->ai_next) {
    if (i->ai_family != AF_INET || !i->ai_addr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ai_addr);
    out.emplace_back(ntohl(in->sin_addr.s_addr));
  }
  return out;
}

}  // namespace platform
