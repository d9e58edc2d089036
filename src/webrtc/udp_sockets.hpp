#pragma once
// The UDP sockets of one peer connection: opened and bound as asked, each with its receive
// buffer. What arrives is the driver's to take (its own handler, on its strand); what it sends
// leaves at once or is lost, and either way is counted here.
#include <asio.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/stats.hpp"
#include "rtc/transport/ice_transport.hpp"
#include "webrtc/asio_address.hpp"

namespace rtc {

class UdpSockets {
 public:
  // One socket per address; each must be a specific IPv4 address (port 0: any). The STUN server,
  // when given, needs an address and a port.
  static Result<UdpSockets> open(const asio::any_io_executor& executor,
                                 const std::vector<asio::ip::udp::endpoint>& binds,
                                 const std::optional<asio::ip::udp::endpoint>& stun);

  UdpSockets(UdpSockets&&) noexcept = default;
  UdpSockets& operator=(UdpSockets&&) noexcept = default;
  ~UdpSockets() { close(); }

  // The bound sockets and the STUN server, for the ICE agent.
  IceConfig ice_config() const;
  std::size_t size() const { return sockets_.size(); }

  // The next datagram on socket `index` into its buffer; `handler(error_code, bytes)`.
  template <class Handler>
  void receive(std::size_t index, Handler&& handler) {
    Socket& s = *sockets_[index];
    s.socket.async_receive_from(asio::buffer(s.buffer), s.from, std::forward<Handler>(handler));
  }
  // What the completed receive on `index` took, and from whom.
  std::span<const uint8_t> received(std::size_t index, std::size_t bytes) const {
    return {sockets_[index]->buffer.data(), bytes};
  }
  SocketAddress sender(std::size_t index) const { return from_asio(sockets_[index]->from); }
  // A receive that failed concerns one datagram only (an ICMP report on Linux, a truncated
  // datagram): counted, and the driver receives on.
  void count_receive_error(const std::error_code& ec) { ++stats_.receive_errors[ec.value()]; }

  // A datagram that cannot leave is a lost datagram: counted, never retried.
  void send(std::size_t index, const SocketAddress& to, std::span<const uint8_t> bytes);

  // Nothing is received or sent afterwards; pending receives complete as aborted. Harmless twice.
  void close();

  const SocketStats& stats() const { return stats_; }

  // The socket itself, for a test that puts it in a state the driver never does.
  asio::ip::udp::socket& socket(std::size_t index) { return sockets_[index]->socket; }

 private:
  struct Socket {
    explicit Socket(const asio::any_io_executor& executor) : socket(executor) {}
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint from;
    std::array<uint8_t, 4096> buffer{};  // any datagram of a call; bigger ones are cut and fail their checks
  };

  UdpSockets() = default;

  // Owned one by one: a receive in flight holds its socket's buffer and sender in place.
  std::vector<std::unique_ptr<Socket>> sockets_;
  std::vector<asio::ip::udp::endpoint> bound_;
  std::optional<asio::ip::udp::endpoint> stun_;
  SocketStats stats_;
};

}  // namespace rtc
