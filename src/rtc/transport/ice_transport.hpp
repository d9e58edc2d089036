#pragma once
// One ICE agent (libnice) with one stream and one component: everything of a call (RTP, RTCP,
// DTLS) shares it through BUNDLE and rtcp-mux. The agent runs on a thread of its own; every event
// reaches the owner on the owner's strand.
#include "rtc/base/error.hpp"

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
struct IceEventSink;
struct IceAgent;
}  // namespace detail

struct IceCandidateInfo {
  std::string sdp_value;  // the candidate attribute value, without "candidate:"
};

enum class IceState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };

std::string_view to_string(IceState state);

struct IceCredentials {
  std::string ufrag;
  std::string pwd;
};

// Aggressive nomination marks every check of the controlling side for use; regular nomination
// checks first and nominates afterwards, which costs one more round of checks.
enum class IceNomination { Aggressive, Regular };

struct IceConfig {
  std::vector<asio::ip::udp::endpoint> bind_addresses;  // explicit addresses; port 0 = any
  std::optional<asio::ip::udp::endpoint> stun_server;   // already resolved
  bool controlling = false;
  IceNomination nomination = IceNomination::Aggressive;
};

class IceTransport {
 public:
  struct Events {  // all delivered on the strand given to create()
    std::function<void(std::string candidate_value)> on_local_candidate;
    std::function<void()> on_gathering_done;
    // New, Checking, Connected (a pair is selected; send() works), Failed. Failed is not final:
    // libnice gives up on its own checks after about 5 s, yet a peer whose checks arrive later
    // (it read the signal file late) still brings the transport to Connected.
    std::function<void(IceState)> on_state;
    std::function<void(std::vector<uint8_t> datagram)> on_data;  // non-STUN payload
  };

  static Result<std::unique_ptr<IceTransport>> create(asio::strand<asio::any_io_executor> strand,
                                                      IceConfig config, Events events);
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

  // A candidate that arrives later (trickled). TCP, mDNS and other-component candidates are
  // skipped without error; an unreadable one is an error.
  Status add_remote_candidate(const std::string& candidate_value);

  // Sends one datagram over the selected pair; an error until a pair is selected.
  Status send(std::span<const uint8_t> datagram);

  // Stops the agent and its thread; no event is delivered afterwards. Harmless twice.
  void close();

 private:
  IceTransport(std::shared_ptr<detail::IceEventSink> sink, std::unique_ptr<detail::IceAgent> agent);

  Status add_screened(const std::string& candidate_value, bool strict);

  std::shared_ptr<detail::IceEventSink> sink_;  // outlives agent_: its callbacks point here
  std::unique_ptr<detail::IceAgent> agent_;
  bool gathering_started_ = false;
  bool remote_set_ = false;
};

}  // namespace rtc
