// Two agents on a simulated clock and network: NAT routers with endpoint-independent mapping and
// address-and-port-dependent filtering, or symmetric mapping; a STUN server that answers or not;
// loss; links that go silent.
#include "rtc/ice/agent.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "../support/sim_network.hpp"

namespace rtc {
// Test listings name the mode (GoogleTest finds this beside the enum).
inline void PrintTo(IceNomination n, std::ostream* os) {
  *os << (n == IceNomination::Aggressive ? "aggressive" : "regular");
}
}  // namespace rtc

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;
using T = AgentTiming;

const TimePoint kStart = TimePoint{} + 1000s;

using testing_support::ep;

std::vector<uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

using testing_support::Lan;
using testing_support::SimNetwork;

struct Host {
  std::unique_ptr<Agent> agent;
  std::size_t index = 0;  // on the network
  SocketAddress address;  // of its one socket, on its LAN
  bool alive = true;
  std::vector<std::pair<TimePoint, IceState>> states;
  std::vector<Candidate> candidates;
  std::optional<TimePoint> gathered_at;
  std::vector<std::vector<uint8_t>> received;
  std::size_t sent_after_failed = 0;

  std::optional<TimePoint> reached(IceState s) const {
    for (const auto& [at, state] : states) {
      if (state == s) return at;
    }
    return std::nullopt;
  }
  bool has_candidate(CandidateType type, std::string_view where) const {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const Candidate& c) { return c.known_type() == type && c.address == where; });
  }
};

class SimNet {
 public:
  struct Options {
    Lan lan = Lan::EndpointIndependentNat;
    bool stun = true;
    bool stun_answers = true;
    bool a_controlling = true;
    bool b_controlling = false;
    IceNomination nomination = IceNomination::Regular;
  };

  explicit SimNet(Options o) : options_(o), net_({.lan = o.lan, .stun_answers = o.stun_answers}) {
    const bool flat = o.lan == Lan::Flat;
    make(hosts_[0], flat ? "10.0.0.1" : "10.0.1.2", "198.51.100.1", o.a_controlling, 1);
    make(hosts_[1], flat ? "10.0.0.2" : "10.0.2.2", "198.51.100.2", o.b_controlling, 2);
  }

  Host& a() { return hosts_[0]; }
  Host& b() { return hosts_[1]; }
  TimePoint now() const { return now_; }
  void set_loss(double loss) { net_.set_loss(loss); }
  void set_cut(bool cut) { net_.cut = cut; }

  void gather() {
    for (auto& h : hosts_) h.agent->start_gathering(now_);
  }

  // What a person carrying the signal file does: `to` learns `from`'s credentials and candidates.
  void introduce(Host& to, const Host& from, bool with_candidates = true) {
    to.agent->set_remote_credentials(from.agent->local_credentials(), now_);
    if (with_candidates) {
      for (const auto& c : from.candidates) to.agent->add_remote_candidate(c, now_);
    }
  }

  void send_data(Host& from, std::string_view payload) {
    auto route = from.agent->route();
    ASSERT_TRUE(route.has_value());
    transmit(from, Transmit{route->socket, route->to, text(payload)});
  }

  void run_for(Duration d) { run_until(now_ + d); }

  void run_until(TimePoint end) {
    for (int guard = 0; guard < 2'000'000; ++guard) {
      for (auto& h : hosts_) pump(h);
      std::optional<TimePoint> next;
      auto consider = [&](std::optional<TimePoint> t) {
        if (t && (!next || *t < *next)) next = t;
      };
      consider(net_.next_arrival());
      for (auto& h : hosts_) {
        if (h.alive) consider(h.agent->next_deadline());
      }
      if (!next || *next > end) {
        now_ = end;
        return;
      }
      now_ = std::max(now_, *next);
      deliver_due();
      for (auto& h : hosts_) {
        if (h.alive && h.agent->next_deadline() && *h.agent->next_deadline() <= now_) h.agent->handle_timeout(now_);
      }
    }
    FAIL() << "the simulation did not settle";
  }

 private:
  void make(Host& h, const char* inside, const char* outside, bool controlling, uint64_t seed) {
    h.address = ep(inside, 5000);
    h.index = net_.add_host(h.address, outside);
    AgentConfig c;
    c.sockets = {h.address};
    if (options_.stun) c.stun_server = net_.stun_server();
    c.controlling = controlling;
    c.nomination = options_.nomination;
    c.local = {"ufrag" + std::to_string(seed), "password-of-agent-" + std::to_string(seed) + "-xxxxxx"};
    c.seed = seed;
    h.agent = std::make_unique<Agent>(c, now_);
  }

  void pump(Host& h) {
    while (auto t = h.agent->poll_transmit()) {
      if (h.reached(IceState::Failed)) ++h.sent_after_failed;
      if (h.alive) transmit(h, std::move(*t));
    }
    while (auto e = h.agent->poll_event()) {
      if (auto* c = std::get_if<LocalCandidateEvent>(&*e)) h.candidates.push_back(c->candidate);
      if (std::holds_alternative<GatheringDoneEvent>(*e)) h.gathered_at = now_;
      if (auto* s = std::get_if<StateEvent>(&*e)) h.states.emplace_back(now_, s->state);
    }
  }

  void transmit(Host& h, Transmit t) { net_.send(now_, h.index, t.to, std::move(t.bytes)); }

  void deliver_due() {
    for (auto& d : net_.take_due(now_)) {
      Host& h = hosts_[d.host];
      if (!h.alive) continue;
      if (h.agent->handle_datagram(now_, 0, d.from, d.bytes) == Disposition::Application) {
        h.received.push_back(std::move(d.bytes));
      }
    }
  }

  Options options_;
  TimePoint now_ = kStart;
  SimNetwork net_;
  Host hosts_[2];
};

// Applies the descriptions the way the program does: the answer side first, the offer side when
// the answer has been carried over.
void hand_over(SimNet& net, Duration carry = 1s) {
  net.gather();
  net.run_for(2s);
  net.introduce(net.b(), net.a());
  net.run_for(carry);
  net.introduce(net.a(), net.b());
}

void expect_data_both_ways(SimNet& net) {
  net.send_data(net.a(), "ping");
  net.send_data(net.b(), "pong");
  net.run_for(100ms);
  EXPECT_EQ(net.b().received, std::vector<std::vector<uint8_t>>{text("ping")});
  EXPECT_EQ(net.a().received, std::vector<std::vector<uint8_t>>{text("pong")});
}

class ThroughNats : public testing::TestWithParam<IceNomination> {};

TEST_P(ThroughNats, ConnectViaServerReflexiveCandidates) {
  SimNet net({.nomination = GetParam()});
  hand_over(net);
  const TimePoint applied = net.now();
  net.run_for(1s);
  ASSERT_TRUE(net.a().reached(IceState::Connected));
  ASSERT_TRUE(net.b().reached(IceState::Connected));
  EXPECT_TRUE(net.a().has_candidate(CandidateType::ServerReflexive, "198.51.100.1"));
  EXPECT_TRUE(net.b().has_candidate(CandidateType::ServerReflexive, "198.51.100.2"));
  // Two checks paced, one round trip, and one more for a regular nomination.
  EXPECT_LE(*net.a().reached(IceState::Connected) - applied, 40ms);
  EXPECT_EQ(net.a().agent->route()->to.address_text(), "198.51.100.2");
  expect_data_both_ways(net);
  net.run_for(60s);  // consent keeps the pair
  EXPECT_EQ(net.a().agent->state(), IceState::Connected);
  EXPECT_EQ(net.b().agent->state(), IceState::Connected);
}

INSTANTIATE_TEST_SUITE_P(Nominations, ThroughNats, testing::Values(IceNomination::Regular, IceNomination::Aggressive),
                         [](const auto& p) { return p.param == IceNomination::Regular ? "regular" : "aggressive"; });

TEST(IceAgent, HostCandidatesOnOneSegment) {
  SimNet net({.lan = Lan::Flat, .stun = false});
  net.gather();
  net.run_for(0s);
  EXPECT_EQ(net.a().gathered_at, kStart);  // nothing to wait for
  ASSERT_EQ(net.a().candidates.size(), 1u);
  EXPECT_EQ(net.a().candidates[0].to_value().substr(net.a().candidates[0].to_value().find(' ')),
            " 1 UDP 2130706431 10.0.0.1 5000 typ host");
  net.introduce(net.b(), net.a());
  net.introduce(net.a(), net.b());
  net.run_for(1s);
  ASSERT_TRUE(net.a().reached(IceState::Connected));
  ASSERT_TRUE(net.b().reached(IceState::Connected));
  expect_data_both_ways(net);
}

struct PrflxCase {
  const char* name;
  bool a_gets_candidates;
  bool b_gets_candidates;
};

void PrintTo(const PrflxCase& c, std::ostream* os) { *os << c.name; }
class PeerReflexive : public testing::TestWithParam<PrflxCase> {};

// A side that is given no candidate (a browser's offer may carry none) learns the peer's address
// from its checks.
TEST_P(PeerReflexive, SideWithoutCandidatesLearnsThePeer) {
  SimNet net({.lan = Lan::Flat, .stun = false});
  net.gather();
  net.run_for(10ms);
  net.introduce(net.b(), net.a(), GetParam().b_gets_candidates);
  net.introduce(net.a(), net.b(), GetParam().a_gets_candidates);
  net.run_for(1s);
  ASSERT_TRUE(net.a().reached(IceState::Connected));
  ASSERT_TRUE(net.b().reached(IceState::Connected));
  expect_data_both_ways(net);
}

INSTANTIATE_TEST_SUITE_P(Sides, PeerReflexive,
                         testing::Values(PrflxCase{"offerer_has_none", false, true},
                                         PrflxCase{"answerer_has_none", true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

struct RoleCase {
  const char* name;
  bool controlling;
};

void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }
class RoleConflict : public testing::TestWithParam<RoleCase> {};

// Both sides claim the same role; 487 and the tie-breakers leave exactly one controlling.
TEST_P(RoleConflict, IsResolvedAndConnects) {
  const bool c = GetParam().controlling;
  SimNet net({.lan = Lan::Flat, .stun = false, .a_controlling = c, .b_controlling = c});
  net.gather();
  net.run_for(10ms);
  net.introduce(net.b(), net.a());
  net.introduce(net.a(), net.b());
  net.run_for(2s);
  ASSERT_TRUE(net.a().reached(IceState::Connected));
  ASSERT_TRUE(net.b().reached(IceState::Connected));
  EXPECT_NE(net.a().agent->controlling(), net.b().agent->controlling());
  expect_data_both_ways(net);
}

INSTANTIATE_TEST_SUITE_P(Roles, RoleConflict,
                         testing::Values(RoleCase{"both_controlling", true}, RoleCase{"both_controlled", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// On one segment the answer side's checks reach the offer side before it has the answer, and
// before it has taken its controlling role: they are answered, and the roles stay as set.
TEST(IceAgent, ChecksBeforeTheAnswerDoNotSwapRoles) {
  SimNet net({.lan = Lan::Flat, .stun = false, .a_controlling = false, .b_controlling = false});
  net.gather();
  net.run_for(10ms);
  net.introduce(net.b(), net.a());
  net.run_for(500ms);
  const TimePoint applied = net.now();
  net.a().agent->set_controlling(true);
  net.introduce(net.a(), net.b());
  net.run_for(1s);
  ASSERT_TRUE(net.a().reached(IceState::Connected));
  EXPECT_LE(*net.a().reached(IceState::Connected) - applied, 30ms);
  EXPECT_TRUE(net.a().agent->controlling());
  EXPECT_FALSE(net.b().agent->controlling());
}

// Behind symmetric NATs no address a side learns from STUN is the one the peer's checks need:
// both sides check through the whole window and fail when it ends, not before.
TEST(IceAgent, SymmetricNatPairFailsWhenTheWindowEnds) {
  SimNet net({.lan = Lan::SymmetricNat});
  net.gather();
  net.run_for(2s);
  const TimePoint start = net.now();
  net.introduce(net.b(), net.a());
  net.introduce(net.a(), net.b());
  net.run_for(T::kCheckWindow + 5s);
  for (Host* h : {&net.a(), &net.b()}) {
    EXPECT_FALSE(h->reached(IceState::Connected));
    ASSERT_TRUE(h->reached(IceState::Failed));
    EXPECT_EQ(*h->reached(IceState::Failed), start + T::kCheckWindow);
    EXPECT_FALSE(h->agent->route().has_value());
    EXPECT_EQ(h->sent_after_failed, 0u);
  }
}

TEST(IceAgent, GatheringEndsAtOnceWhenAnsweredAndWithinTwoSecondsWhenStunIsSilent) {
  SimNet answered({});
  answered.gather();
  answered.run_for(5s);
  EXPECT_EQ(answered.a().gathered_at, kStart + 10ms);  // one round trip
  EXPECT_EQ(answered.a().candidates.size(), 2u);

  SimNet silent({.stun_answers = false});
  silent.gather();
  silent.run_for(5s);
  ASSERT_TRUE(silent.a().gathered_at.has_value());
  EXPECT_GT(*silent.a().gathered_at, kStart + 1s);  // the requests were given time
  EXPECT_LE(*silent.a().gathered_at, kStart + 2s);
  EXPECT_EQ(silent.a().candidates.size(), 1u);  // the host candidate only
}

// The answer side starts checking when it publishes its answer; the offer side applies the
// answer 57 s later. The answer side's checks have kept its NAT open all that time.
TEST(IceAgent, AnswerAppliedLateStillConnectsThroughNats) {
  SimNet net({});
  hand_over(net, 57s);
  const TimePoint applied = net.now();
  net.run_for(2s);
  ASSERT_TRUE(net.a().reached(IceState::Connected));
  ASSERT_TRUE(net.b().reached(IceState::Connected));
  EXPECT_LT(*net.a().reached(IceState::Connected) - applied, 100ms);
  EXPECT_FALSE(net.b().reached(IceState::Failed));
  expect_data_both_ways(net);
}

TEST(IceAgent, SilentPeerGoesDisconnectedThenBackOrFailed) {
  SimNet net({});
  hand_over(net);
  net.run_for(20s);
  ASSERT_EQ(net.a().agent->state(), IceState::Connected);

  // A link that comes back within the consent lifetime.
  TimePoint cut = net.now();
  net.set_cut(true);
  net.run_for(10s);
  net.set_cut(false);
  net.run_for(5s);
  auto disconnected = net.a().reached(IceState::Disconnected);
  ASSERT_TRUE(disconnected);
  EXPECT_GT(*disconnected, cut);
  EXPECT_LE(*disconnected, cut + T::kDisconnectedAfter);
  EXPECT_EQ(net.a().agent->state(), IceState::Connected);
  EXPECT_EQ(net.b().agent->state(), IceState::Connected);
  EXPECT_FALSE(net.a().reached(IceState::Failed));

  // A peer that is gone: Disconnected within 5 s, Failed when consent expires 30 s after the
  // last answer, and nothing sent after that.
  net.run_for(20s);
  net.a().states.clear();
  const TimePoint kill = net.now();
  net.b().alive = false;
  net.run_for(60s);
  disconnected = net.a().reached(IceState::Disconnected);
  const auto failed = net.a().reached(IceState::Failed);
  ASSERT_TRUE(disconnected);
  ASSERT_TRUE(failed);
  EXPECT_LE(*disconnected, kill + T::kDisconnectedAfter);
  // The last answer came at most one quiet interval and a round trip before the peer went.
  EXPECT_GT(*failed, kill + T::kConsentLifetime - T::kQuietAfter * 1.2 - 10ms);
  EXPECT_LE(*failed, kill + T::kConsentLifetime);
  EXPECT_FALSE(net.a().agent->route().has_value());
  EXPECT_EQ(net.a().sent_after_failed, 0u);
}

TEST(IceAgent, ConsentHoldsUnderThirtyPercentLoss) {
  SimNet net({});
  hand_over(net);
  net.run_for(1s);
  ASSERT_EQ(net.a().agent->state(), IceState::Connected);
  net.set_loss(0.3);
  net.run_for(180s);
  for (Host* h : {&net.a(), &net.b()}) {
    EXPECT_FALSE(h->reached(IceState::Failed));
    EXPECT_TRUE(h->agent->route().has_value());
  }
  net.set_loss(0);
  net.run_for(10s);
  EXPECT_EQ(net.a().agent->state(), IceState::Connected);
  expect_data_both_ways(net);
}

// A description with 100,000 candidates makes no more than the checklist's limit of pairs, and
// the real candidate, ranked first, is still found.
TEST(IceAgent, ChecklistIsBounded) {
  SimNet net({.lan = Lan::Flat, .stun = false});
  net.gather();
  net.run_for(10ms);
  net.introduce(net.b(), net.a());
  net.a().agent->set_remote_credentials(net.b().agent->local_credentials(), net.now());
  for (uint32_t i = 0; i < 100'000; ++i) {
    const auto bogus = udp_candidate("9", 1000 + i % 5000, SocketAddress::v4(0x0A090000u + i, 9), CandidateType::Host);
    net.a().agent->add_remote_candidate(bogus, net.now());
  }
  net.a().agent->add_remote_candidate(net.b().candidates.at(0), net.now());
  EXPECT_LE(net.a().agent->pair_count(), T::kMaxPairs);
  net.run_for(2s);
  ASSERT_TRUE(net.a().reached(IceState::Connected));
  EXPECT_EQ(net.a().agent->route()->to, net.b().address);
}

// A Binding request for `agent` with an extra attribute before MESSAGE-INTEGRITY, signed with
// `key`, as a peer that knows more of STUN than this agent would send it.
std::vector<uint8_t> request_with(const Agent& agent, uint16_t extra_type, std::string_view key) {
  StunMessage m;
  m.username = agent.local_credentials().ufrag + ":peer";
  m.priority = 1;
  m.ice_controlled = 1;
  std::vector<uint8_t> b = m.serialize().value();
  b.resize(b.size() - 8);  // drop FINGERPRINT
  b.insert(b.end(), {static_cast<uint8_t>(extra_type >> 8), static_cast<uint8_t>(extra_type), 0, 4, 1, 2, 3, 4});
  const std::size_t with_integrity = b.size() + 24 - 20;
  b[2] = static_cast<uint8_t>(with_integrity >> 8);
  b[3] = static_cast<uint8_t>(with_integrity);
  std::array<uint8_t, 20> mac{};
  unsigned int n = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), b.data(), b.size(), mac.data(), &n);
  b.insert(b.end(), {0x00, 0x08, 0x00, 0x14});
  b.insert(b.end(), mac.begin(), mac.end());
  return b;
}

// The program's agents get no seed: their tie-breakers and transaction ids are drawn afresh,
// so that nobody who watches one agent's checks can predict its next ones, or another's.
TEST(IceAgent, WithoutASeedIdsAndTieBreakersAreNeverRepeated) {
  AgentConfig config;
  config.sockets = {ep("10.0.0.1", 5000)};
  config.controlling = true;
  config.local = {"ufrag", "a-password-of-22-chars"};
  const auto peer =
      udp_candidate("1", candidate_priority(CandidateType::Host, 65535), ep("10.0.0.2", 6000), CandidateType::Host);
  std::set<TransactionId> ids;
  std::set<uint64_t> tie_breakers;
  constexpr int kAgents = 8;
  for (int i = 0; i < kAgents; ++i) {
    Agent agent(config, kStart);
    agent.set_remote_credentials({"peer", "peer-password-22-chars"}, kStart);
    agent.add_remote_candidate(peer, kStart);
    agent.handle_timeout(kStart);
    const auto first = agent.poll_transmit();
    ASSERT_TRUE(first.has_value());
    const auto check = StunMessage::parse(first->bytes);
    ASSERT_TRUE(check && check->ice_controlling);
    ids.insert(check->transaction);
    tie_breakers.insert(*check->ice_controlling);
  }
  EXPECT_EQ(ids.size(), std::size_t{kAgents});
  EXPECT_EQ(tie_breakers.size(), std::size_t{kAgents});
}

// An agent alone on `sockets`, its host candidates gathered and their datagrams taken.
Agent lone_agent(std::vector<SocketAddress> sockets, bool controlling = false) {
  AgentConfig config;
  config.sockets = std::move(sockets);
  config.local = {"ufrag", "a-password-of-22-chars"};
  config.controlling = controlling;
  Agent agent(config, kStart);
  agent.start_gathering(kStart);
  while (agent.poll_transmit()) {
  }
  return agent;
}

// Only a request signed with this agent's password is answered: with 420 and the attribute's
// type when it carries an unknown attribute that must be understood, with success when the
// unknown attribute may be ignored.
TEST(IceAgent, RequestsAreAnsweredOnlyWhenAuthentic) {
  Agent agent = lone_agent({ep("10.0.0.1", 5000)});
  const SocketAddress peer = ep("10.0.0.2", 6000);
  struct Case {
    const char* name;
    uint16_t extra;
    std::string_view key;
    std::optional<uint16_t> error;  // nullopt: success; 0: no answer
  };
  for (const Case& c : {Case{"unknown_required", 0x0031, "a-password-of-22-chars", 420},
                        Case{"unknown_optional", 0x8031, "a-password-of-22-chars", std::nullopt},
                        Case{"wrong_password", 0x8031, "another-password-22chr", 0}}) {
    const auto request = request_with(agent, c.extra, c.key);
    EXPECT_EQ(agent.handle_datagram(kStart, 0, peer, request), Disposition::Consumed) << c.name;
    auto answer = agent.poll_transmit();
    if (c.error == 0) {
      EXPECT_FALSE(answer.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->to, peer) << c.name;
    const auto response = StunMessage::parse(answer->bytes);
    ASSERT_TRUE(response.has_value()) << c.name;
    EXPECT_TRUE(response->integrity_matches(answer->bytes, "a-password-of-22-chars")) << c.name;
    if (c.error) {
      EXPECT_EQ(response->cls, StunClass::Error) << c.name;
      EXPECT_EQ(response->error_code, *c.error) << c.name;
    } else {
      EXPECT_EQ(response->cls, StunClass::Success) << c.name;
      EXPECT_EQ(response->mapped, peer) << c.name;
    }
    while (agent.poll_transmit()) {
    }
  }
}

// Credentials that no description may carry (the reader refuses them first) still never make
// the agent send a datagram that does not fit: each check is refused and counted, nothing goes
// out above one datagram, and the checks run out as if lost.
TEST(IceAgent, ChecksWithOversizedCredentialsAreRefusedNotSent) {
  Agent agent = lone_agent({ep("10.0.0.1", 5000)});
  agent.set_remote_credentials({std::string(65'000, 'x'), "a-password-of-22-chars"}, kStart);
  (void)agent.add_remote_candidate(udp_candidate("1", 1000, ep("10.0.0.2", 6000), CandidateType::Host), kStart);
  std::size_t sent = 0;
  auto now = kStart;
  for (int i = 0; i < 2000 && agent.next_deadline(); ++i) {
    now = std::max(now, *agent.next_deadline());
    agent.handle_timeout(now);
    while (auto t = agent.poll_transmit()) {
      EXPECT_LE(t->bytes.size(), kMaxStunMessageSize);
      ++sent;
    }
  }
  EXPECT_EQ(sent, 0u);
  EXPECT_GT(agent.stats().messages_refused, 0u);
  EXPECT_EQ(agent.state(), IceState::Failed);
}

// A loopback candidate aims at this machine's own services: an agent on real interfaces never
// pairs it, while one that listens on loopback itself (two peers of a test on one machine) pairs
// it with its loopback socket alone, and never a loopback socket with an outside address.
TEST(IceAgent, LoopbackCandidatesPairOnlyWithLoopbackSockets) {
  const auto candidate = [](const char* address) {
    return udp_candidate("1", 1000, ep(address, 6000), CandidateType::Host);
  };
  struct Case {
    const char* name;
    std::vector<SocketAddress> sockets;
    const char* remote;
    CandidateVerdict verdict;
    std::vector<std::size_t> paired_sockets;
  };
  const Case cases[] = {
      {"real_interfaces",
       {ep("10.0.0.1", 5000), ep("192.168.1.2", 5000)},
       "127.0.0.1",
       CandidateVerdict::SkipLoopback,
       {}},
      {"loopback_and_real", {ep("10.0.0.1", 5000), ep("127.0.0.1", 5000)}, "127.0.0.1", CandidateVerdict::Use, {1}},
      {"outside_address", {ep("10.0.0.1", 5000), ep("127.0.0.1", 5000)}, "10.0.0.2", CandidateVerdict::Use, {0}},
      {"broadcast", {ep("10.0.0.1", 5000)}, "255.255.255.255", CandidateVerdict::SkipAddress, {}},
  };
  for (const auto& c : cases) {
    Agent agent = lone_agent(c.sockets, true);
    agent.set_remote_credentials({"peer", "peer-password-22-chars"}, kStart);
    EXPECT_EQ(agent.add_remote_candidate(candidate(c.remote), kStart), c.verdict) << c.name;
    EXPECT_EQ(agent.pair_count(), c.paired_sockets.size()) << c.name;
    std::vector<std::size_t> checked_from;
    auto now = kStart;
    for (int i = 0; i < 20 && agent.next_deadline(); ++i) {
      now = std::max(now, *agent.next_deadline());
      agent.handle_timeout(now);
      while (auto t = agent.poll_transmit()) {
        EXPECT_EQ(t->to, ep(c.remote, 6000)) << c.name;
        if (std::find(checked_from.begin(), checked_from.end(), t->socket) == checked_from.end()) {
          checked_from.push_back(t->socket);
        }
      }
    }
    EXPECT_EQ(checked_from, c.paired_sockets) << c.name;
  }
}

}  // namespace
}  // namespace rtc::ice
