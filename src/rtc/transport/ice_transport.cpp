#include "rtc/transport/ice_transport.hpp"

#include "rtc/base/ice_credential.hpp"
#include "rtc/base/polled.hpp"
#include "rtc/ice/candidate.hpp"

#include <utility>

namespace rtc {
namespace {

ice::AgentConfig agent_config(const IceConfig& config) {
  ice::AgentConfig agent;
  agent.sockets = config.sockets;
  agent.stun_server = config.stun_server;
  agent.controlling = config.controlling;
  agent.nomination = config.nomination;
  agent.local = random_credentials();
  agent.seed = config.seed;
  return agent;
}

}  // namespace

IceTransport::IceTransport(const IceConfig& config, TimePoint now) : agent_(agent_config(config), now) {}

Status IceTransport::gather(TimePoint now) {
  if (closed_) return fail(Error::wrapped(ErrorCode::IceClosed, "gather"));
  if (gathering_started_) return fail(Error::wrapped(ErrorCode::IceAlreadyGathering, "gather"));
  gathering_started_ = true;
  agent_.start_gathering(now);
  return {};
}

Status IceTransport::set_remote(TimePoint now, IceCredentials remote, const std::vector<Candidate>& candidates) {
  if (closed_) return fail(Error::wrapped(ErrorCode::IceClosed, "set_remote"));
  if (!gathering_started_) return fail(Error::wrapped(ErrorCode::IceNotGathering, "set_remote"));
  if (remote_set_) return fail(Error::wrapped(ErrorCode::IceRemoteAlreadySet, "set_remote"));
  // The description's reader holds them to their grammar already; a caller that built them
  // otherwise must not get past it either.
  auto problem = ice_credential_problem(IceCredentialKind::Ufrag, remote.ufrag);
  if (!problem) problem = ice_credential_problem(IceCredentialKind::Pwd, remote.pwd);
  if (problem) {
    return fail(
        Error::named(ErrorCode::IceRemoteCredentialsInvalid, {{"reason", quote(*problem)},
                                                              {"ufrag_length", std::to_string(remote.ufrag.size())},
                                                              {"pwd_length", std::to_string(remote.pwd.size())}}));
  }
  remote_set_ = true;
  // A candidate this stack cannot use is passed over; the others are still tried.
  for (const auto& c : candidates) agent_.add_remote_candidate(c, now);
  agent_.set_remote_credentials(std::move(remote), now);
  return {};
}

void IceTransport::set_controlling(bool controlling) { agent_.set_controlling(controlling); }

bool IceTransport::handle_datagram(TimePoint now, std::size_t socket, const SocketAddress& from,
                                   std::span<const uint8_t> datagram) {
  if (closed_) return false;
  return agent_.handle_datagram(now, socket, from, datagram) == ice::Disposition::Application;
}

void IceTransport::handle_timeout(TimePoint now) {
  if (!closed_) agent_.handle_timeout(now);
}

std::optional<IceTransport::TimePoint> IceTransport::next_deadline() const {
  if (closed_) return std::nullopt;
  return agent_.next_deadline();
}

Status IceTransport::send(std::span<const uint8_t> datagram) {
  if (closed_) return fail(Error::wrapped(ErrorCode::IceClosed, "send"));
  if (datagram.empty()) return fail(Error::wrapped(ErrorCode::IceSendFailed, "empty datagram"));
  const auto route = agent_.route();
  if (!route) {
    return fail(Error::named(ErrorCode::IceSendFailed,
                             {{"bytes", std::to_string(datagram.size())}, {"reason", quote("no selected pair")}}));
  }
  outgoing_.push_back({route->socket, route->to, {datagram.begin(), datagram.end()}});
  return {};
}

std::optional<ice::Transmit> IceTransport::poll_transmit() {
  if (closed_) return std::nullopt;
  if (auto t = agent_.poll_transmit()) return t;
  return take_front(outgoing_);
}

std::optional<ice::AgentEvent> IceTransport::poll_event() {
  if (closed_) return std::nullopt;
  return agent_.poll_event();
}

void IceTransport::close() {
  if (closed_) return;
  closed_ = true;
  agent_.close();
  outgoing_.clear();
}

}  // namespace rtc
