#pragma once
// The input and output of one peer connection: its UDP sockets and its one timer, all on the
// connection's strand. The transport chain and the media router are sans-IO; this is what feeds
// them the clock and the datagrams and sends what they queue. It is also the sink that the
// local tracks write to, where a packet written before the handshake waits for the keys.
#include <asio.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/media_router.hpp"
#include "rtc/track_local.hpp"
#include "rtc/transport/ice_transport.hpp"
#include "rtc/transport_chain.hpp"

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

  // From here datagrams and the timer drive `chain` and `router`; `take_events` is run right after
  // each call into either, to empty their event queues. Once, on the strand.
  void attach(std::shared_ptr<TransportChain> chain, std::shared_ptr<MediaRouter> router,
              std::function<void()> take_events);

  // After every call into the chain or the router: sends what they queued, wakes writers waiting
  // for the keys when those came or never will, and sets the timer to the next deadline.
  void flush();

  // Closes the sockets and the timer; nothing is received or sent afterwards. Harmless twice.
  void close();

  // RtpSink: a bound local track's packet, from any executor; it waits for the keys.
  asio::awaitable<Status> send_rtp(RtpPacket packet) override;

  // Datagrams the system would not send (a route that went away, a full buffer), by its error
  // code, and receives that failed. On the strand.
  struct Stats {
    std::map<int, uint64_t> send_errors;
    std::map<int, uint64_t> receive_errors;
  };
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
  std::shared_ptr<TransportChain> chain_;
  std::shared_ptr<MediaRouter> router_;
  std::function<void()> take_events_;

  asio::steady_timer timer_;
  std::optional<TransportChain::TimePoint> armed_;
  asio::steady_timer keys_ready_;  // never expires; cancelled when the keys come or never will
  // Read by handlers on the strand; the owner may close from elsewhere while none is running.
  std::atomic<bool> closed_{false};
  Stats stats_;
};

}  // namespace rtc
