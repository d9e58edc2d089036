#pragma once
// One ICE agent with one stream and one component: everything of a call (RTP, RTCP, DTLS) shares
// it through BUNDLE and rtcp-mux. The agent is sans-IO (rtc/ice/agent.hpp); this shell owns its
// UDP sockets and its one timer, all on the connection's strand, and reports every event there.
#include "rtc/base/error.hpp"
#include "rtc/ice/types.hpp"

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rtc {
namespace detail {
struct IceShell;
}  // namespace detail

struct IceConfig {
  std::vector<asio::ip::udp::endpoint> bind_addresses;  // explicit addresses; port 0 = any
  std::optional<asio::ip::udp::endpoint> stun_server;   // already resolved
  bool controlling = false;
  IceNomination nomination = IceNomination::Regular;
};

class IceTransport {
 public:
  struct Events {  // all delivered on the strand given to create()
    std::function<void(std::string candidate_value)> on_local_candidate;
    std::function<void()> on_gathering_done;
    // Checking, Connected (a pair is selected; send() works), Disconnected (the peer has been
    // silent for about 5 s; back to Connected when it is heard again), Failed (no pair worked
    // within the checking window, or consent expired: send() fails from then on).
    std::function<void(IceState)> on_state;
    std::function<void(std::vector<uint8_t> datagram)> on_data;  // non-STUN payload
  };

  // Binds one UDP socket per bind address; nothing is received before gather().
  static Result<std::unique_ptr<IceTransport>> create(asio::strand<asio::any_io_executor> strand,
                                                      const IceConfig& config, Events events);
  ~IceTransport();
  IceTransport(const IceTransport&) = delete;
  IceTransport& operator=(const IceTransport&) = delete;

  IceCredentials local_credentials() const;

  // Starts gathering host candidates on the bind addresses, and a server-reflexive one for each
  // when a STUN server is configured. Once only.
  Status gather();

  // Sets the peer's credentials and candidates and starts the checks. Candidates this stack
  // cannot use (TCP, mDNS names, other components, unreadable ones) are skipped; with none left,
  // the peer is still found through its own incoming checks (peer-reflexive). Once only, after
  // gather().
  Status set_remote(IceCredentials remote, const std::vector<std::string>& candidate_values);

  // The role in the checks: the offerer controls. Before set_remote().
  void set_controlling(bool controlling);

  // Sends one datagram over the selected pair; an error until a pair is selected.
  Status send(std::span<const uint8_t> datagram);

  // Closes the sockets; no event is delivered afterwards. Harmless twice.
  void close();

 private:
  explicit IceTransport(std::shared_ptr<detail::IceShell> shell);

  void add_screened(const std::string& candidate_value);

  std::shared_ptr<detail::IceShell> shell_;
  bool gathering_started_ = false;
  bool remote_set_ = false;
};

}  // namespace rtc
