#pragma once
// The one place where the socket library's endpoints and the protocol layers' SocketAddress meet:
// the driver converts at the socket, on the way in and on the way out.
#include <asio/ip/udp.hpp>

#include "rtc/base/socket_address.hpp"

namespace rtc {

inline SocketAddress from_asio(const asio::ip::udp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v4()) return {address.to_v4().to_bytes(), endpoint.port()};
  // The scope id is dropped: the driver binds IPv4 only, so none ever arrives.
  return {address.to_v6().to_bytes(), endpoint.port()};
}

inline asio::ip::udp::endpoint to_asio(const SocketAddress& address) {
  if (address.is_v4()) return {asio::ip::address_v4(address.v4_bytes()), address.port()};
  return {asio::ip::address_v6(address.v6_bytes()), address.port()};
}

}  // namespace rtc
