#pragma once
// One ICE agent with one stream and one component: everything of a call (RTP, RTCP, DTLS) shares
// it through BUNDLE and rtcp-mux. Sans-IO like the agent it wraps (rtc/ice/agent.hpp): the owner
// holds the sockets and the one timer, passes the time and each datagram in, sends what
// poll_transmit() gives, and calls handle_timeout() at next_deadline().
#include "rtc/base/error.hpp"
#include "rtc/ice/agent.hpp"
#include "rtc/ice/types.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rtc {

struct IceConfig {
  std::vector<SocketAddress> sockets;        // the bound address of each local socket, by index
  std::optional<SocketAddress> stun_server;  // already resolved
  bool controlling = false;
  IceNomination nomination = IceNomination::Regular;
  // Tie-breaker, transaction ids and consent timing; drawn at random unless a test fixes it.
  std::optional<uint64_t> seed;
};

class IceTransport {
 public:
  using TimePoint = ice::TimePoint;

  IceTransport(const IceConfig& config, TimePoint now);

  IceCredentials local_credentials() const { return agent_.local_credentials(); }
  IceState state() const { return agent_.state(); }

  // Starts gathering host candidates on the sockets, and a server-reflexive one for each when a
  // STUN server is configured. Once only.
  Status gather(TimePoint now);

  // Sets the peer's credentials and candidates and starts the checks. Candidates this stack
  // cannot use (TCP, mDNS names, other components, IPv6) are skipped; with none left,
  // the peer is still found through its own incoming checks (peer-reflexive). Once only, after
  // gather().
  Status set_remote(TimePoint now, IceCredentials remote, const std::vector<Candidate>& candidates);

  // The role in the checks: the offerer controls. Before set_remote().
  void set_controlling(bool controlling);

  // A datagram received on local socket `socket`: true when it is the application's (not STUN,
  // and from the peer).
  bool handle_datagram(TimePoint now, std::size_t socket, const SocketAddress& from, std::span<const uint8_t> datagram);
  void handle_timeout(TimePoint now);
  std::optional<TimePoint> next_deadline() const;

  // Queues one datagram for the selected pair; an error until a pair is selected.
  Status send(std::span<const uint8_t> datagram);

  std::optional<ice::Transmit> poll_transmit();
  std::optional<ice::AgentEvent> poll_event();

  // Nothing is sent or reported afterwards. Harmless twice.
  void close();

  const ice::AgentStats& agent_stats() const { return agent_.stats(); }

 private:
  ice::Agent agent_;
  std::deque<ice::Transmit> outgoing_;  // the application's datagrams
  bool gathering_started_ = false;
  bool remote_set_ = false;
  bool closed_ = false;
};

}  // namespace rtc
