// The ICE layer of the transport chain on the simulated network and clock: screening of the
// peer's candidates, the order of the calls, and the application's datagrams on the selected pair.
#include "rtc/transport/ice_transport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/sim_network.hpp"

namespace rtc {

// Test listings name the mode (GoogleTest finds this beside the enum).
inline void PrintTo(IceNomination n, std::ostream* os) {
  *os << (n == IceNomination::Aggressive ? "aggressive" : "regular");
}

namespace {

using namespace std::chrono_literals;
using testing_support::ep;
using testing_support::Lan;
using testing_support::SimNetwork;
using TimePoint = IceTransport::TimePoint;

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

struct Side {
  std::size_t host = 0;
  std::unique_ptr<IceTransport> ice;
  std::vector<Candidate> candidates;
  bool gathered = false;
  std::vector<IceState> states;
  std::vector<std::vector<uint8_t>> data;

  bool reached(IceState s) const { return std::find(states.begin(), states.end(), s) != states.end(); }
};

class IceLink : public testing::Test {
 protected:
  explicit IceLink(Lan lan = Lan::Flat, bool stun_answers = true) : net_({.lan = lan, .stun_answers = stun_answers}) {}

  void make_agents(IceNomination nomination = IceNomination::Regular, bool stun = false) {
    make(offerer_, lan_address(1), "198.51.100.1", true, nomination, stun, 1);
    make(answerer_, lan_address(2), "198.51.100.2", false, nomination, stun, 2);
  }

  const char* lan_address(int n) const {
    if (net_.options().lan == Lan::Flat) return n == 1 ? "10.0.0.1" : "10.0.0.2";
    return n == 1 ? "10.0.1.2" : "10.0.2.2";
  }

  void make(Side& side, const char* inside, const char* outside, bool controlling, IceNomination nomination, bool stun,
            uint64_t seed) {
    side.host = net_.add_host(ep(inside, 5000), outside);
    IceConfig config;
    config.sockets = {ep(inside, 5000)};
    if (stun) config.stun_server = net_.stun_server();
    config.controlling = controlling;
    config.nomination = nomination;
    config.seed = seed;
    side.ice = std::make_unique<IceTransport>(config, now_);
  }

  // Gathers on both sides until both are done.
  void gather_both() {
    for (Side* s : {&offerer_, &answerer_}) ASSERT_TRUE(s->ice->gather(now_).has_value());
    run_for(3s);
    ASSERT_TRUE(offerer_.gathered && answerer_.gathered);
  }

  // Hands `to` the credentials of `from` and these candidates.
  void introduce(Side& to, const Side& from, const std::vector<Candidate>& candidates) {
    auto set = to.ice->set_remote(now_, from.ice->local_credentials(), candidates);
    ASSERT_TRUE(set.has_value()) << set.error().debug();
  }

  void connect(const std::vector<Candidate>& to_answerer, const std::vector<Candidate>& to_offerer) {
    introduce(answerer_, offerer_, to_answerer);
    introduce(offerer_, answerer_, to_offerer);
    run_for(2s);
    ASSERT_TRUE(offerer_.reached(IceState::Connected));
    ASSERT_TRUE(answerer_.reached(IceState::Connected));
  }

  void exchange_data() {
    for (auto [from, to, text] :
         {std::tuple{&offerer_, &answerer_, "ping"}, std::tuple{&answerer_, &offerer_, "pong"}}) {
      auto sent = from->ice->send(bytes(text));
      ASSERT_TRUE(sent.has_value()) << sent.error().debug();
      run_for(100ms);
      ASSERT_EQ(to->data.size(), 1u) << "no datagram for " << text;
      EXPECT_EQ(to->data.back(), bytes(text));
      to->data.clear();
    }
  }

  void pump(Side& s) {
    while (auto t = s.ice->poll_transmit()) net_.send(now_, s.host, t->to, std::move(t->bytes));
    while (auto e = s.ice->poll_event()) {
      if (auto* c = std::get_if<ice::LocalCandidateEvent>(&*e)) s.candidates.push_back(c->candidate);
      if (std::holds_alternative<ice::GatheringDoneEvent>(*e)) s.gathered = true;
      if (auto* st = std::get_if<ice::StateEvent>(&*e)) s.states.push_back(st->state);
    }
  }

  void run_for(std::chrono::milliseconds span) {
    const TimePoint end = now_ + span;
    for (int guard = 0; guard < 100'000; ++guard) {
      for (Side* s : {&offerer_, &answerer_}) pump(*s);
      std::optional<TimePoint> next = net_.next_arrival();
      for (Side* s : {&offerer_, &answerer_}) {
        if (auto d = s->ice->next_deadline(); d && (!next || *d < *next)) next = d;
      }
      if (!next || *next > end) {
        now_ = end;
        return;
      }
      now_ = std::max(now_, *next);
      for (auto& d : net_.take_due(now_)) {
        Side& s = d.host == offerer_.host ? offerer_ : answerer_;
        if (s.ice->handle_datagram(now_, 0, d.from, d.bytes)) s.data.push_back(std::move(d.bytes));
      }
      for (Side* s : {&offerer_, &answerer_}) s->ice->handle_timeout(now_);
    }
    ADD_FAILURE() << "the simulation did not settle";
  }

  TimePoint now_ = TimePoint{} + 1000s;
  SimNetwork net_;
  Side offerer_;
  Side answerer_;
};

class IceNominations : public IceLink, public testing::WithParamInterface<IceNomination> {};

TEST_P(IceNominations, TwoAgentsConnectAndExchangeDataBothWays) {
  make_agents(GetParam());
  gather_both();
  ASSERT_EQ(offerer_.candidates.size(), 1u);
  const auto value = offerer_.candidates[0].to_value();
  EXPECT_NE(value.find("10.0.0.1 5000 typ host"), std::string::npos) << value;
  EXPECT_EQ(value.find("candidate:"), std::string::npos) << value;
  connect(offerer_.candidates, answerer_.candidates);
  exchange_data();
}

INSTANTIATE_TEST_SUITE_P(Modes, IceNominations, testing::Values(IceNomination::Aggressive, IceNomination::Regular),
                         [](const auto& test) {
                           return test.param == IceNomination::Aggressive ? "aggressive" : "regular";
                         });

struct PrflxCase {
  const char* name;
  bool offerer_gets_candidates;
  bool answerer_gets_candidates;
};

void PrintTo(const PrflxCase& c, std::ostream* os) { *os << c.name; }

class IcePeerReflexive : public IceLink, public testing::WithParamInterface<PrflxCase> {};

// A side that learns no candidate still connects: the peer's checks reveal its address.
TEST_P(IcePeerReflexive, SideWithoutRemoteCandidatesConnects) {
  make_agents();
  gather_both();
  const std::vector<Candidate> none;
  connect(GetParam().answerer_gets_candidates ? offerer_.candidates : none,
          GetParam().offerer_gets_candidates ? answerer_.candidates : none);
  exchange_data();
}

INSTANTIATE_TEST_SUITE_P(Sides, IcePeerReflexive,
                         testing::Values(PrflxCase{"answerer_has_none", true, false},
                                         PrflxCase{"offerer_has_none", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// Candidates this stack cannot use are passed over, not fatal: a Chromium-like list with TCP and
// mDNS entries in front of the usable one.
TEST_F(IceLink, UnusableRemoteCandidatesAreSkipped) {
  make_agents();
  gather_both();
  std::vector<Candidate> noisy;
  for (const char* value : {"9 1 tcp 1518280447 10.0.0.1 9 typ host tcptype active generation 0",
                            "8 1 udp 2122260223 4f3c1a2b-77aa-4c1e-9d1e-1234567890ab.local 5000 typ host",
                            "7 2 udp 2122260222 10.0.0.1 9 typ host", "6 1 udp 2122260222 2001:db8::1 9 typ host",
                            "5 1 sctp 2122260222 10.0.0.1 9 typ host"}) {
    auto c = Candidate::parse(value);
    ASSERT_TRUE(c.has_value()) << c.error().debug();
    noisy.push_back(std::move(*c));
  }
  noisy.insert(noisy.end(), offerer_.candidates.begin(), offerer_.candidates.end());
  connect(noisy, answerer_.candidates);
}

TEST_F(IceLink, CallsOutOfOrderAreErrors) {
  make_agents();
  IceTransport& a = *offerer_.ice;
  auto expect_error = [&](Status result, std::string_view name) {
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().name(), name);
  };
  const IceCredentials peer{"abcd", "0123456789abcdefghijkl"};
  expect_error(a.set_remote(now_, peer, {}), "IceNotGathering");
  expect_error(a.send(bytes("early")), "IceSendFailed");
  ASSERT_TRUE(a.gather(now_).has_value());
  expect_error(a.gather(now_), "IceAlreadyGathering");
  expect_error(a.set_remote(now_, {"", ""}, {}), "IceRemoteCredentialsInvalid");
  ASSERT_TRUE(a.set_remote(now_, peer, {}).has_value());
  expect_error(a.set_remote(now_, peer, {}), "IceRemoteAlreadySet");
  expect_error(a.send(bytes("no pair")), "IceSendFailed");
  a.close();
  a.close();
  expect_error(a.send(bytes("closed")), "IceClosed");
  EXPECT_FALSE(a.poll_transmit().has_value());
  EXPECT_FALSE(a.next_deadline().has_value());
}

TEST_F(IceLink, LocalCredentialsAreUsable) {
  make_agents();
  const auto a = offerer_.ice->local_credentials();
  const auto b = answerer_.ice->local_credentials();
  // RFC 8445: at least 24 bits of ufrag and 128 bits of password, in ice-chars.
  EXPECT_GE(a.ufrag.size(), 4u);
  EXPECT_GE(a.pwd.size(), 22u);
  EXPECT_NE(a.ufrag, b.ufrag);
  EXPECT_NE(a.pwd, b.pwd);
}

// A closed transport delivers nothing more, though its peer still sends.
TEST_F(IceLink, ClosedTransportDeliversNothing) {
  make_agents();
  gather_both();
  connect(offerer_.candidates, answerer_.candidates);
  answerer_.ice->close();
  auto sent = offerer_.ice->send(bytes("after"));
  EXPECT_TRUE(sent.has_value());
  run_for(1s);  // long past the moment it would have arrived
  EXPECT_TRUE(answerer_.data.empty());
  auto closed = answerer_.ice->send(bytes("x"));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().name(), "IceClosed");
}

struct GatherCase {
  const char* name;
  bool stun_answers;
  std::vector<std::string> want;  // the candidates' addresses and types, in order
};

void PrintTo(const GatherCase& c, std::ostream* os) { *os << c.name; }

class IceGathering : public IceLink, public testing::WithParamInterface<GatherCase> {
 protected:
  IceGathering() : IceLink(Lan::EndpointIndependentNat, GetParam().stun_answers) {}
};

// Behind a NAT an answered STUN request adds a server-reflexive candidate related to the host
// one; a silent server costs only that candidate, and gathering still ends.
TEST_P(IceGathering, EndsWithTheCandidatesTheServerMadePossible) {
  make_agents(IceNomination::Regular, /*stun=*/true);
  gather_both();
  std::vector<std::string> got;
  for (const auto& c : offerer_.candidates) got.push_back(c.to_value());
  ASSERT_EQ(got.size(), GetParam().want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NE(got[i].find(GetParam().want[i]), std::string::npos) << got[i];
}

INSTANTIATE_TEST_SUITE_P(Servers, IceGathering,
                         testing::Values(GatherCase{"stun_answers",
                                                    true,
                                                    {"10.0.1.2 5000 typ host",
                                                     "198.51.100.1 40000 typ srflx raddr 10.0.1.2 rport 5000"}},
                                         GatherCase{"stun_silent", false, {"10.0.1.2 5000 typ host"}}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace rtc
