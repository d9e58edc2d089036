#include "rtc/transport/ice_transport.hpp"

#include "rtc/base/runtime.hpp"
#include "rtc/ice/stun_message.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include "../support/mailbox.hpp"

namespace rtc {

// Test listings name the mode (GoogleTest finds this beside the enum).
inline void PrintTo(IceNomination n, std::ostream* os) {
  *os << (n == IceNomination::Aggressive ? "aggressive" : "regular");
}

namespace {

using namespace std::chrono_literals;

using testing_support::kPatience;
using testing_support::Mailbox;

asio::ip::udp::endpoint loopback(unsigned short port = 0) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// One agent with its strand and everything it reports.
struct Agent {
  Agent(asio::any_io_executor pool, IceConfig config) : strand(asio::make_strand(pool)) {
    IceTransport::Events events;
    events.on_local_candidate = [this](std::string value) { candidates.push(std::move(value)); };
    events.on_gathering_done = [this] { gathered.push(true); };
    events.on_state = [this](IceState state) { states.push(state); };
    events.on_data = [this](std::vector<uint8_t> datagram) { data.push(std::move(datagram)); };
    auto created = IceTransport::create(strand, config, std::move(events));
    if (!created) throw std::runtime_error(created.error().debug());
    transport = std::move(*created);
  }

  // Runs `action` on the strand, the only place the transport may be used, and returns its value.
  template <class F>
  auto run(F action) {
    std::packaged_task<decltype(action())()> task(std::move(action));
    auto result = task.get_future();
    asio::post(strand, [&task] { task(); });
    return result.get();
  }

  // Gathers and returns every local candidate.
  std::vector<std::string> gather_all() {
    auto started = run([&] { return transport->gather(); });
    if (!started) throw std::runtime_error(started.error().debug());
    if (!gathered.pop()) throw std::runtime_error("gathering never ended");
    auto all = candidates.take_all();
    return {all.begin(), all.end()};
  }

  bool reaches(IceState wanted) {
    return states.pop_until([&](IceState s) { return s == wanted || s == IceState::Failed; }) == wanted;
  }

  asio::strand<asio::any_io_executor> strand;
  Mailbox<std::string> candidates;
  Mailbox<bool> gathered;
  Mailbox<IceState> states;
  Mailbox<std::vector<uint8_t>> data;
  std::unique_ptr<IceTransport> transport;
};

IceConfig loopback_config(bool controlling, IceNomination nomination = IceNomination::Regular) {
  IceConfig config;
  config.bind_addresses = {loopback()};
  config.controlling = controlling;
  config.nomination = nomination;
  return config;
}

class IceLink : public testing::Test {
 protected:
  ~IceLink() override {
    // Agents close on their strands before the pool goes away.
    for (auto* agent : {offerer_.get(), answerer_.get()}) {
      if (agent) agent->run([agent] { agent->transport->close(); });
    }
    runtime_.shutdown();
  }

  void make_agents(IceNomination nomination = IceNomination::Regular) {
    offerer_ = std::make_unique<Agent>(runtime_.executor(), loopback_config(true, nomination));
    answerer_ = std::make_unique<Agent>(runtime_.executor(), loopback_config(false, nomination));
  }

  // Hands `to` the credentials of `from` and, when asked, its candidates.
  static void introduce(Agent& to, Agent& from, const std::vector<std::string>& candidates) {
    const IceCredentials credentials = from.transport->local_credentials();
    auto set = to.run([&] { return to.transport->set_remote(credentials, candidates); });
    ASSERT_TRUE(set.has_value()) << set.error().debug();
  }

  static void exchange_data(Agent& a, Agent& b) {
    for (auto [from, to, text] : {std::tuple{&a, &b, "ping"}, std::tuple{&b, &a, "pong"}}) {
      auto sent = from->run([&] { return from->transport->send(bytes(text)); });
      ASSERT_TRUE(sent.has_value()) << sent.error().debug();
      auto received = to->data.pop();
      ASSERT_TRUE(received.has_value()) << "no datagram for " << text;
      EXPECT_EQ(*received, bytes(text));
    }
  }

  Runtime runtime_{2};
  std::unique_ptr<Agent> offerer_;
  std::unique_ptr<Agent> answerer_;
};

class IceNominations : public IceLink, public testing::WithParamInterface<IceNomination> {};

TEST_P(IceNominations, TwoAgentsConnectAndExchangeDataBothWays) {
  make_agents(GetParam());
  const auto offer_candidates = offerer_->gather_all();
  const auto answer_candidates = answerer_->gather_all();
  ASSERT_EQ(offer_candidates.size(), 1u);
  EXPECT_NE(offer_candidates[0].find("127.0.0.1"), std::string::npos) << offer_candidates[0];
  EXPECT_NE(offer_candidates[0].find("typ host"), std::string::npos) << offer_candidates[0];
  EXPECT_EQ(offer_candidates[0].find("candidate:"), std::string::npos) << offer_candidates[0];

  introduce(*answerer_, *offerer_, offer_candidates);
  introduce(*offerer_, *answerer_, answer_candidates);
  ASSERT_TRUE(offerer_->reaches(IceState::Connected));
  ASSERT_TRUE(answerer_->reaches(IceState::Connected));
  exchange_data(*offerer_, *answerer_);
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
  const auto offer_candidates = offerer_->gather_all();
  const auto answer_candidates = answerer_->gather_all();
  const std::vector<std::string> none;
  introduce(*answerer_, *offerer_, GetParam().answerer_gets_candidates ? offer_candidates : none);
  introduce(*offerer_, *answerer_, GetParam().offerer_gets_candidates ? answer_candidates : none);
  ASSERT_TRUE(offerer_->reaches(IceState::Connected));
  ASSERT_TRUE(answerer_->reaches(IceState::Connected));
  exchange_data(*offerer_, *answerer_);
}

INSTANTIATE_TEST_SUITE_P(Sides, IcePeerReflexive,
                         testing::Values(PrflxCase{"answerer_has_none", true, false},
                                         PrflxCase{"offerer_has_none", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// Candidates this stack cannot use are passed over, not fatal: a Chromium-like list with TCP and
// mDNS entries in front of the usable one.
TEST_F(IceLink, UnusableRemoteCandidatesAreSkipped) {
  make_agents();
  const auto offer_candidates = offerer_->gather_all();
  const auto answer_candidates = answerer_->gather_all();
  std::vector<std::string> noisy = {"9 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active generation 0",
                                    "8 1 udp 2122260223 4f3c1a2b-77aa-4c1e-9d1e-1234567890ab.local 5000 typ host",
                                    "7 2 udp 2122260222 127.0.0.1 9 typ host", "not a candidate"};
  noisy.insert(noisy.end(), offer_candidates.begin(), offer_candidates.end());
  introduce(*answerer_, *offerer_, noisy);
  introduce(*offerer_, *answerer_, answer_candidates);
  ASSERT_TRUE(offerer_->reaches(IceState::Connected));
  ASSERT_TRUE(answerer_->reaches(IceState::Connected));
}

TEST_F(IceLink, CallsOutOfOrderAreErrors) {
  make_agents();
  Agent& a = *offerer_;
  auto expect_error = [&](auto call, std::string_view name) {
    auto result = a.run(call);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().name(), name);
  };
  const IceCredentials peer{"abcd", "0123456789abcdefghijkl"};
  expect_error([&] { return a.transport->set_remote(peer, {}); }, "IceNotGathering");
  expect_error([&] { return a.transport->send(bytes("early")); }, "IceSendFailed");
  a.gather_all();
  expect_error([&] { return a.transport->gather(); }, "IceAlreadyGathering");
  expect_error([&] { return a.transport->set_remote({"", ""}, {}); }, "IceRemoteCredentialsInvalid");
  ASSERT_TRUE(a.run([&] { return a.transport->set_remote(peer, {}); }).has_value());
  expect_error([&] { return a.transport->set_remote(peer, {}); }, "IceRemoteAlreadySet");
  expect_error([&] { return a.transport->send(bytes("no pair")); }, "IceSendFailed");
  a.run([&] {
    a.transport->close();
    a.transport->close();
  });
  expect_error([&] { return a.transport->send(bytes("closed")); }, "IceClosed");
  EXPECT_TRUE(a.transport->local_credentials().ufrag.empty());
}

TEST_F(IceLink, LocalCredentialsAreUsable) {
  make_agents();
  const auto a = offerer_->transport->local_credentials();
  const auto b = answerer_->transport->local_credentials();
  // RFC 8445: at least 24 bits of ufrag and 128 bits of password, in ice-chars.
  EXPECT_GE(a.ufrag.size(), 4u);
  EXPECT_GE(a.pwd.size(), 22u);
  EXPECT_NE(a.ufrag, b.ufrag);
  EXPECT_NE(a.pwd, b.pwd);
}

TEST(IceConfigCheck, RejectsConfigurationsThatWouldEscapeTheBindAddresses) {
  Runtime runtime(1);
  auto strand = asio::make_strand(runtime.executor());
  struct Case {
    const char* name;
    IceConfig config;
  };
  IceConfig none;
  IceConfig unspecified;
  unspecified.bind_addresses = {{asio::ip::address_v4::any(), 0}};
  IceConfig ipv6;
  ipv6.bind_addresses = {{asio::ip::make_address_v6("::1"), 0}};
  IceConfig stun_without_port = loopback_config(false);
  stun_without_port.stun_server = loopback(0);
  for (const auto& c : {Case{"no_bind_address", none}, Case{"unspecified", unspecified}, Case{"ipv6", ipv6},
                        Case{"stun_port_zero", stun_without_port}}) {
    auto transport = IceTransport::create(strand, c.config, {});
    ASSERT_FALSE(transport.has_value()) << c.name;
    EXPECT_EQ(transport.error().name(), "IceConfigInvalid") << c.name;
  }
}

TEST(IceBind, FixedPortIsUsed) {
  Runtime runtime(1);
  // Find a free port, release it, and ask the agent for exactly that one.
  unsigned short port = 0;
  {
    asio::io_context io;
    asio::ip::udp::socket probe(io, loopback(0));
    port = probe.local_endpoint().port();
  }
  Agent agent(runtime.executor(), [&] {
    IceConfig config = loopback_config(false);
    config.bind_addresses = {loopback(port)};
    return config;
  }());
  const auto candidates = agent.gather_all();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_NE(candidates[0].find("127.0.0.1 " + std::to_string(port) + " typ host"), std::string::npos) << candidates[0];
  agent.run([&] { agent.transport->close(); });
}

// The STUN server swallows every request: gathering must still come to an end (how long it
// takes is measured in bench/transport_bench.cpp and bounded on the simulated clock).
TEST(IceGathering, EndsWhenTheStunServerNeverAnswers) {
  Runtime runtime(2);
  asio::io_context io;
  asio::ip::udp::socket silent(io, loopback(0));
  IceConfig config = loopback_config(true);
  config.stun_server = silent.local_endpoint();
  Agent agent(runtime.executor(), std::move(config));

  const auto candidates = agent.gather_all();  // throws if gathering never ends
  EXPECT_EQ(candidates.size(), 1u);            // the host candidate only
  // The agent did ask: at least one binding request reached the silent server.
  silent.non_blocking(true);
  std::array<uint8_t, 1500> request{};
  asio::error_code error;
  const std::size_t length = silent.receive(asio::buffer(request), 0, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_GE(length, 20u);
  EXPECT_EQ(request[0], 0x00);  // STUN binding request: type 0x0001
  EXPECT_EQ(request[1], 0x01);
  agent.run([&] { agent.transport->close(); });
}

// A STUN server that answers ends gathering at once with a server-reflexive candidate whose
// related address is the host one.
TEST(IceGathering, AnsweredStunGivesAServerReflexiveCandidate) {
  Runtime runtime(2);
  asio::io_context io;
  asio::ip::udp::socket server(io, loopback(0));
  IceConfig config = loopback_config(true);
  config.stun_server = server.local_endpoint();
  Agent agent(runtime.executor(), std::move(config));
  auto started = agent.run([&] { return agent.transport->gather(); });
  ASSERT_TRUE(started.has_value());

  std::array<uint8_t, 1500> request{};
  asio::ip::udp::endpoint from;
  const std::size_t length = server.receive_from(asio::buffer(request), from);
  const auto parsed = ice::StunMessage::parse(std::span<const uint8_t>(request.data(), length));
  ASSERT_TRUE(parsed.has_value());
  ice::StunMessage response;
  response.cls = ice::StunClass::Success;
  response.transaction = parsed->transaction;
  response.mapped = asio::ip::udp::endpoint(asio::ip::make_address_v4("192.0.2.9"), 4242);
  server.send_to(asio::buffer(response.serialize()), from);

  ASSERT_TRUE(agent.gathered.pop()) << "gathering never ended";
  const auto all = agent.candidates.take_all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[1].find("192.0.2.9 4242 typ srflx raddr 127.0.0.1 rport " + std::to_string(from.port())),
            std::string::npos)
      << all[1];
  agent.run([&] { agent.transport->close(); });
}

// A closed transport delivers nothing more, though its peer still sends.
TEST_F(IceLink, ClosedTransportDeliversNothing) {
  make_agents();
  const auto offer_candidates = offerer_->gather_all();
  const auto answer_candidates = answerer_->gather_all();
  introduce(*answerer_, *offerer_, offer_candidates);
  introduce(*offerer_, *answerer_, answer_candidates);
  ASSERT_TRUE(answerer_->reaches(IceState::Connected));
  ASSERT_TRUE(offerer_->reaches(IceState::Connected));
  // Data after close is not delivered, and send reports the closed transport.
  answerer_->run([&] { answerer_->transport->close(); });
  auto sent = offerer_->run([&] { return offerer_->transport->send(bytes("after")); });
  EXPECT_TRUE(sent.has_value());
  EXPECT_FALSE(answerer_->data.pop(std::chrono::milliseconds(200)).has_value());
  auto closed = answerer_->run([&] { return answerer_->transport->send(bytes("x")); });
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().name(), "IceClosed");
}

}  // namespace
}  // namespace rtc
