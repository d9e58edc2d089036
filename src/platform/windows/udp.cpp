#include "platform/udp.hpp"

#include <winsock2.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

namespace platform {

std::error_code prepare_udp_socket(asio::ip::udp::socket& socket) {
  BOOL report = FALSE;
  DWORD returned = 0;
  if (WSAIoctl(socket.native_handle(), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
               nullptr) == SOCKET_ERROR) {
    return {WSAGetLastError(), std::system_category()};
  }
  return {};
}

}  // namespace platform
