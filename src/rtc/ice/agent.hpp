#pragma once
// A full ICE agent (RFC 8445) for one data stream with one component, UDP over IPv4, host and
// server-reflexive candidates, with consent freshness (RFC 7675). It owns no socket, thread or
// clock: the owner feeds it the time and each datagram, sends what it asks to send, and calls
// handle_timeout() at next_deadline().
#include "rtc/base/error.hpp"
#include "rtc/ice/candidate.hpp"
#include "rtc/ice/stun_message.hpp"
#include "rtc/ice/types.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <variant>
#include <vector>

namespace rtc::ice {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

struct AgentConfig {
  std::vector<SocketAddress> sockets;  // the bound address of each local socket, by index
  std::optional<SocketAddress> stun_server;
  bool controlling = false;
  IceNomination nomination = IceNomination::Regular;
  IceCredentials local;
  // Tests only: a fixed seed repeats the tie-breaker, the transaction ids and the consent timing
  // run after run. Without one they come from rtc::random, unpredictable as RFC 8489 asks.
  std::optional<uint64_t> seed;
};

// Timing, in one place so tests can name the expected moments.
struct AgentTiming {
  static constexpr Duration kPacing = std::chrono::milliseconds(5);  // Ta, between new checks
  static constexpr Duration kCheckFirstRto = std::chrono::milliseconds(100);
  static constexpr Duration kCheckMaxRto = std::chrono::milliseconds(1600);
  // Signal files travel by hand: checks go on for a minute so that a peer that reads the file
  // late still finds this side's NAT open.
  static constexpr Duration kCheckWindow = std::chrono::seconds(60);
  // Server-reflexive discovery: requests at 0, 100, 300, 700 and 1500 ms, given up at 1800 ms.
  static constexpr Duration kGatherFirstRto = std::chrono::milliseconds(100);
  static constexpr int kGatherRequests = 5;
  static constexpr Duration kGatherLastWait = std::chrono::milliseconds(300);
  // Consent freshness: a request about every 5 s. Whichever side first finds the peer quiet for
  // about 2.5 s asks, and asks again every second until it hears back, so that a live peer is
  // never taken for a lost one and each side still asks about every 5 s on average.
  static constexpr Duration kConsentInterval = std::chrono::seconds(5);
  static constexpr Duration kConsentQuietInterval = std::chrono::seconds(1);
  static constexpr Duration kQuietAfter = std::chrono::milliseconds(2500);
  static constexpr Duration kDisconnectedAfter = std::chrono::seconds(5);
  static constexpr Duration kConsentLifetime = std::chrono::seconds(30);
  static constexpr std::size_t kMaxPairs = 100;
};

struct Transmit {
  std::size_t socket = 0;
  SocketAddress to;
  std::vector<uint8_t> bytes;
};

struct LocalCandidateEvent {
  Candidate candidate;
};
struct GatheringDoneEvent {};
struct StateEvent {
  IceState state;
};
using AgentEvent = std::variant<LocalCandidateEvent, GatheringDoneEvent, StateEvent>;

// What the agent gave up on, by kind.
struct AgentStats {
  uint64_t messages_refused = 0;                           // STUN messages that could not be serialized (too large)
  std::map<CandidateVerdict, uint64_t> remote_candidates;  // every remote candidate, by verdict
};

// What a received datagram was.
enum class Disposition { Consumed, Application, Dropped };

class Agent {
 public:
  Agent(AgentConfig config, TimePoint now);

  const IceCredentials& local_credentials() const { return config_.local; }
  bool controlling() const { return controlling_; }
  IceState state() const { return state_; }

  // Host candidates at once, server-reflexive ones as the STUN server answers.
  void start_gathering(TimePoint now);
  void set_controlling(bool controlling);
  // Starts the checks. Candidates may come with it or later.
  void set_remote_credentials(IceCredentials remote, TimePoint now);
  // Pairs a remote candidate with every local socket, when the agent can use it (the verdict
  // says why not).
  CandidateVerdict add_remote_candidate(const Candidate& candidate, TimePoint now);

  // A datagram received on local socket `socket`. STUN is consumed; other datagrams from a known
  // remote address are the application's (Application), anything else is Dropped.
  Disposition handle_datagram(TimePoint now, std::size_t socket, const SocketAddress& from,
                              std::span<const uint8_t> datagram);
  void handle_timeout(TimePoint now);
  std::optional<TimePoint> next_deadline() const;

  // Where application data goes: the selected pair, or before selection the best pair that works.
  struct Route {
    std::size_t socket;
    SocketAddress to;
  };
  std::optional<Route> route() const;

  std::optional<Transmit> poll_transmit();
  std::optional<AgentEvent> poll_event();

  // Stops everything; nothing more is sent.
  void close();

  std::size_t pair_count() const { return pairs_.size(); }
  const AgentStats& stats() const { return stats_; }

 private:
  enum class PairState { Waiting, InProgress, Succeeded, Failed };
  struct Transaction {
    TransactionId id{};
    TimePoint next_send{};
    Duration rto{};
    bool use_candidate = false;
    bool controlling = false;  // the role claimed when it was sent
  };
  struct Pair {
    std::size_t socket = 0;
    SocketAddress remote;
    uint32_t remote_priority = 0;
    CandidateType remote_type = CandidateType::Host;
    uint64_t priority = 0;
    PairState state = PairState::Waiting;
    std::optional<Transaction> check;
    bool nominated = false;       // controlling: a USE-CANDIDATE check succeeded
    bool peer_nominated = false;  // controlled: the peer sent USE-CANDIDATE for it
    bool triggered = false;       // in the triggered queue
  };
  struct StunQuery {
    std::size_t socket = 0;
    TransactionId id{};
    int sent = 0;
    TimePoint next{};
    Duration rto{};
    bool done = false;
  };

  void on_request(TimePoint now, std::size_t socket, const SocketAddress& from, const StunMessage& m,
                  std::span<const uint8_t> datagram);
  void on_response(TimePoint now, std::size_t socket, const SocketAddress& from, const StunMessage& m,
                   std::span<const uint8_t> datagram);
  void on_gather_response(TimePoint now, StunQuery& q, const StunMessage& m);
  void on_check_response(TimePoint now, Pair& pair, const SocketAddress& from, std::size_t socket, const StunMessage& m,
                         std::span<const uint8_t> datagram);

  Pair* find_pair(std::size_t socket, const SocketAddress& remote);
  Pair* add_pair(std::size_t socket, const SocketAddress& remote, uint32_t remote_priority, CandidateType type,
                 bool must_keep);
  void recompute_priorities();
  void trigger(Pair& pair);
  void send_check(TimePoint now, Pair& pair, bool use_candidate);
  void send_response(std::size_t socket, const SocketAddress& to, const StunMessage& request, uint16_t error = 0,
                     std::vector<uint16_t> unknown = {});
  StunMessage binding_request(bool use_candidate);
  void transmit(std::size_t socket, const SocketAddress& to, const StunMessage& message, std::string_view key);
  void select(TimePoint now, Pair& pair);
  void heard(TimePoint now, bool consent);
  void set_state(IceState state);
  void finish_gathering_if_done();
  void run_checks(TimePoint now);
  void run_consent(TimePoint now);
  void fail();
  TransactionId new_transaction();
  Duration jitter(Duration base);
  uint32_t host_priority(std::size_t socket) const;
  bool checking() const { return remote_set_ && !selected_ && state_ != IceState::Failed && !closed_; }

  AgentConfig config_;
  std::mt19937_64 rng_;
  bool controlling_;
  uint64_t tie_breaker_;
  IceState state_ = IceState::New;
  bool closed_ = false;

  std::vector<StunQuery> queries_;
  bool gathering_started_ = false;
  bool gathering_done_ = false;

  std::optional<IceCredentials> remote_;
  bool remote_set_ = false;
  TimePoint window_end_{};
  std::vector<Pair> pairs_;
  std::deque<std::size_t> triggered_;  // indices into pairs_
  TimePoint next_pace_{};
  std::optional<std::size_t> selected_;
  std::optional<std::size_t> nominating_;  // controlling, regular nomination in flight

  // Consent on the selected pair.
  TimePoint last_heard_{};    // any authenticated STUN from the peer
  TimePoint last_consent_{};  // the last answered consent or check
  TimePoint last_consent_sent_{};
  Duration consent_interval_{};
  Duration quiet_interval_{};
  Duration quiet_after_{};
  TimePoint consent_due() const;
  std::vector<TransactionId> consent_ids_;

  std::deque<Transmit> transmits_;
  std::deque<AgentEvent> events_;
  AgentStats stats_;
};

}  // namespace rtc::ice
