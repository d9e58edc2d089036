#pragma once
// The input and output of one peer connection: its UDP sockets and its one timer, all on the
// connection's strand. The connection is sans-IO; this is what feeds it the clock and the
// datagrams and sends what it queues. It is also the sink that the local tracks write to, where
// a packet written before the handshake waits for the keys.
#include <asio.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/connection.hpp"
#include "rtc/stats.hpp"
#include "rtc/track_local.hpp"
#include "rtc/transport/ice_transport.hpp"

namespace rtc {

class ConnectionIo : public RtpSink, public std::enable_shared_from_this<ConnectionIo> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // Binds one UDP socket per address; each must be a specific IPv4 address (port 0: any). The
  // STUN server, when given, needs an address and a port.
  static Result<std::shared_ptr<ConnectionIo>> open(Strand strand, const std::vector<asio::ip::udp::endpoint>& binds,
                                                    const std::optional<asio::ip::udp::endpoint>& stun);

  ConnectionIo(Strand strand, std::optional<asio::ip::udp::endpoint> stun);
  ConnectionIo(const ConnectionIo&) = delete;
  ConnectionIo& operator=(const ConnectionIo&) = delete;

  // The bound sockets and the STUN server, for the ICE agent.
  IceConfig ice_config() const;

  // From here datagrams and the timer drive `connection`; `take_events` is run right after each
  // of those calls, to empty its event queue. Once, on the strand.
  void attach(std::shared_ptr<Connection> connection, std::function<void()> take_events);

  // After every call into the connection: sends what it queued, wakes writers waiting for the
  // keys when those came or never will, and sets the timer to the next deadline.
  void flush();

  // Closes the sockets and the timer; nothing is received or sent afterwards. Harmless twice.
  void close();

  // RtpSink: a bound local track's packet, from any executor; it waits for the keys.
  asio::awaitable<Status> send_rtp(RtpPacket packet) override;

  // What the sockets would not send or receive. On the strand.
  using Stats = SocketStats;
  const Stats& stats() const { return stats_; }

 private:
  struct Socket {
    explicit Socket(const asio::any_io_executor& executor) : socket(executor) {}
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint from;
    std::array<uint8_t, 4096> buffer{};  // any datagram of a call; bigger ones are cut and fail their checks
  };

  void receive(std::size_t index);
  void on_timer();
  asio::awaitable<Status> send_on_strand(RtpPacket packet);

  Strand strand_;
  std::optional<asio::ip::udp::endpoint> stun_;
  std::vector<std::unique_ptr<Socket>> sockets_;
  std::vector<asio::ip::udp::endpoint> bound_;
  std::shared_ptr<Connection> connection_;
  std::function<void()> take_events_;

  asio::steady_timer timer_;
  std::optional<Connection::TimePoint> armed_;
  asio::steady_timer keys_ready_;  // never expires; cancelled when the keys come or never will
  // Read by handlers on the strand; the owner may close from elsewhere while none is running.
  std::atomic<bool> closed_{false};
  Stats stats_;
};

}  // namespace rtc
