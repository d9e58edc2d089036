#include "rtc/transport/ice_transport.hpp"

#include "platform/udp.hpp"
#include "rtc/ice/agent.hpp"
#include "rtc/ice/candidate.hpp"

#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <random>
#include <utility>

namespace rtc {
namespace {

// Large enough for any datagram of a call; bigger ones are cut and then fail their checks.
constexpr std::size_t kReceiveBuffer = 4096;

std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  return quote(endpoint.address().to_string() + ":" + std::to_string(endpoint.port()));
}

Status check_config(const IceConfig& config) {
  if (config.bind_addresses.empty()) {
    return fail(Error::wrapped(ErrorCode::IceConfigInvalid, "no bind address"));
  }
  for (const auto& bind : config.bind_addresses) {
    if (bind.address().is_unspecified() || !bind.address().is_v4()) {
      return fail(Error::named(ErrorCode::IceConfigInvalid, {{"bind_address", endpoint_text(bind)},
                                                             {"reason", quote("not a specific IPv4 address")}}));
    }
  }
  if (config.stun_server && (config.stun_server->address().is_unspecified() || config.stun_server->port() == 0)) {
    return fail(Error::named(ErrorCode::IceConfigInvalid, {{"stun_server", endpoint_text(*config.stun_server)},
                                                           {"reason", quote("no address or port")}}));
  }
  return {};
}

uint64_t random_seed() {
  uint64_t seed = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) {
    std::random_device device;
    seed = (uint64_t{device()} << 32) | device();
  }
  return seed;
}

}  // namespace

namespace detail {

// Everything of the transport that asynchronous handlers reach; they hold it alive until they
// have run, and `closed` tells them the owner is gone.
struct IceShell : std::enable_shared_from_this<IceShell> {
  struct Socket {
    explicit Socket(const asio::any_io_executor& executor) : socket(executor) {}
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint from;
    std::array<uint8_t, kReceiveBuffer> buffer{};
  };

  IceShell(asio::strand<asio::any_io_executor> s, IceTransport::Events e, ice::AgentConfig config,
           std::vector<std::unique_ptr<Socket>> owned)
      : strand(std::move(s)),
        events(std::move(e)),
        timer(strand),
        sockets(std::move(owned)),
        agent(std::move(config), ice::Clock::now()) {}

  void receive(std::size_t index) {
    Socket& s = *sockets[index];
    s.socket.async_receive_from(
        asio::buffer(s.buffer), s.from,
        asio::bind_executor(strand, [self = shared_from_this(), index](asio::error_code ec, std::size_t n) {
          if (self->closed) return;
          if (ec == asio::error::operation_aborted) return;
          if (!ec) self->on_datagram(index, n);
          // Other errors (an ICMP report on Linux, a truncated datagram) concern one datagram only.
          self->receive(index);
        }));
  }

  void on_datagram(std::size_t index, std::size_t n) {
    Socket& s = *sockets[index];
    const std::span<const uint8_t> bytes(s.buffer.data(), n);
    const auto what = agent.handle_datagram(ice::Clock::now(), index, s.from, bytes);
    if (what == ice::Disposition::Application && events.on_data) {
      events.on_data(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    if (!closed) flush();
  }

  // Sends what the agent asks for, reports its events and sets the timer to its next deadline.
  void flush() {
    while (auto t = agent.poll_transmit()) {
      asio::error_code ignored;  // a datagram that cannot leave is a lost datagram
      sockets[t->socket]->socket.send_to(asio::buffer(t->bytes), t->to, 0, ignored);
    }
    while (!closed) {
      auto e = agent.poll_event();
      if (!e) break;
      if (auto* c = std::get_if<ice::LocalCandidateEvent>(&*e)) {
        if (events.on_local_candidate) events.on_local_candidate(c->candidate.to_value());
      } else if (std::holds_alternative<ice::GatheringDoneEvent>(*e)) {
        if (events.on_gathering_done) events.on_gathering_done();
      } else if (auto* st = std::get_if<ice::StateEvent>(&*e)) {
        if (events.on_state) events.on_state(st->state);
      }
    }
    if (closed) return;
    const auto deadline = agent.next_deadline();
    if (deadline == armed) return;
    armed = deadline;
    if (!deadline) {
      timer.cancel();
      return;
    }
    timer.expires_at(*deadline);
    timer.async_wait(asio::bind_executor(strand, [self = shared_from_this()](asio::error_code ec) {
      if (self->closed || ec == asio::error::operation_aborted) return;
      self->armed.reset();
      self->agent.handle_timeout(ice::Clock::now());
      self->flush();
    }));
  }

  // After a call from the owner: events reach the owner from the strand's queue, never from
  // inside its own call.
  void flush_later() {
    asio::post(strand, [self = shared_from_this()] {
      if (!self->closed) self->flush();
    });
  }

  void close() {
    if (closed) return;
    closed = true;
    agent.close();
    timer.cancel();
    for (auto& s : sockets) {
      asio::error_code ignored;
      s->socket.close(ignored);
    }
  }

  asio::strand<asio::any_io_executor> strand;
  IceTransport::Events events;
  asio::steady_timer timer;
  std::optional<ice::TimePoint> armed;
  std::vector<std::unique_ptr<Socket>> sockets;
  ice::Agent agent;
  // Read by handlers on the strand; the owner may close from elsewhere while none is running.
  std::atomic<bool> closed{false};
};

}  // namespace detail

Result<std::unique_ptr<IceTransport>> IceTransport::create(asio::strand<asio::any_io_executor> strand,
                                                           const IceConfig& config, Events events) {
  if (auto ok = check_config(config); !ok) return fail(ok.error());
  std::vector<std::unique_ptr<detail::IceShell::Socket>> sockets;
  ice::AgentConfig agent;
  for (const auto& bind : config.bind_addresses) {
    auto s = std::make_unique<detail::IceShell::Socket>(strand);
    asio::error_code ec;
    s->socket.open(asio::ip::udp::v4(), ec);
    if (!ec) s->socket.bind(bind, ec);
    if (!ec) s->socket.non_blocking(true, ec);
    if (!ec) ec = platform::prepare_udp_socket(s->socket);
    asio::ip::udp::endpoint bound;
    if (!ec) bound = s->socket.local_endpoint(ec);
    if (ec) {
      return fail(Error::named(ErrorCode::IceBindFailed,
                               {{"bind_address", endpoint_text(bind)}, {"reason", quote(ec.message())}}));
    }
    agent.sockets.push_back(bound);
    sockets.push_back(std::move(s));
  }
  agent.stun_server = config.stun_server;
  agent.controlling = config.controlling;
  agent.nomination = config.nomination;
  agent.local = random_credentials();
  agent.seed = random_seed();
  auto shell =
      std::make_shared<detail::IceShell>(std::move(strand), std::move(events), std::move(agent), std::move(sockets));
  return std::unique_ptr<IceTransport>(new IceTransport(std::move(shell)));
}

IceTransport::IceTransport(std::shared_ptr<detail::IceShell> shell) : shell_(std::move(shell)) {}

IceTransport::~IceTransport() { close(); }

IceCredentials IceTransport::local_credentials() const {
  if (!shell_) return {};
  return shell_->agent.local_credentials();
}

Status IceTransport::gather() {
  if (!shell_) return fail(Error::wrapped(ErrorCode::IceClosed, "gather"));
  if (gathering_started_) return fail(Error::wrapped(ErrorCode::IceAlreadyGathering, "gather"));
  gathering_started_ = true;
  for (std::size_t i = 0; i < shell_->sockets.size(); ++i) shell_->receive(i);
  shell_->agent.start_gathering(ice::Clock::now());
  shell_->flush_later();
  return {};
}

Status IceTransport::set_remote(IceCredentials remote, const std::vector<std::string>& candidate_values) {
  if (!shell_) return fail(Error::wrapped(ErrorCode::IceClosed, "set_remote"));
  if (!gathering_started_) return fail(Error::wrapped(ErrorCode::IceNotGathering, "set_remote"));
  if (remote_set_) return fail(Error::wrapped(ErrorCode::IceRemoteAlreadySet, "set_remote"));
  if (remote.ufrag.empty() || remote.pwd.empty()) {
    return fail(Error::named(ErrorCode::IceRemoteCredentialsInvalid,
                             {{"ufrag", quote(remote.ufrag)}, {"pwd_length", std::to_string(remote.pwd.size())}}));
  }
  remote_set_ = true;
  for (const auto& value : candidate_values) {
    // A candidate this stack cannot read must not keep the others from being tried.
    add_screened(value);
  }
  shell_->agent.set_remote_credentials(std::move(remote), ice::Clock::now());
  shell_->flush_later();
  return {};
}

void IceTransport::set_controlling(bool controlling) {
  if (shell_) shell_->agent.set_controlling(controlling);
}

void IceTransport::add_screened(const std::string& candidate_value) {
  auto screened = ice::screen_remote_candidate(candidate_value);
  if (!screened || screened->verdict != ice::CandidateVerdict::Use) return;
  shell_->agent.add_remote_candidate(screened->candidate, ice::Clock::now());
}

Status IceTransport::send(std::span<const uint8_t> datagram) {
  if (!shell_) return fail(Error::wrapped(ErrorCode::IceClosed, "send"));
  if (datagram.empty()) return fail(Error::wrapped(ErrorCode::IceSendFailed, "empty datagram"));
  const auto route = shell_->agent.route();
  if (!route) {
    return fail(Error::named(ErrorCode::IceSendFailed,
                             {{"bytes", std::to_string(datagram.size())}, {"reason", quote("no selected pair")}}));
  }
  asio::error_code ec;
  shell_->sockets[route->socket]->socket.send_to(asio::buffer(datagram.data(), datagram.size()), route->to, 0, ec);
  if (ec) {
    return fail(Error::named(ErrorCode::IceSendFailed,
                             {{"bytes", std::to_string(datagram.size())}, {"reason", quote(ec.message())}}));
  }
  return {};
}

void IceTransport::close() {
  if (!shell_) return;
  shell_->close();
  shell_.reset();
}

}  // namespace rtc
