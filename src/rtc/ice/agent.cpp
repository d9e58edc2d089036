#include "rtc/ice/agent.hpp"

#include <algorithm>

#include "rtc/base/polled.hpp"
#include "rtc/base/random.hpp"

namespace rtc::ice {
namespace {

using T = AgentTiming;

std::string foundation_of(CandidateType type, const SocketAddress& base) {
  const std::string key = std::string(to_string(type)) + base.address_text();
  return std::to_string(crc32({reinterpret_cast<const uint8_t*>(key.data()), key.size()}));
}

}  // namespace

Agent::Agent(AgentConfig config, TimePoint now)
    : config_(std::move(config)),
      rng_(config_.seed ? *config_.seed : random::u64()),
      controlling_(config_.controlling),
      tie_breaker_(config_.seed ? rng_() : random::u64()) {
  next_pace_ = now;
}

uint32_t Agent::host_priority(std::size_t socket) const {
  return candidate_priority(CandidateType::Host, static_cast<uint16_t>(65535 - std::min<std::size_t>(socket, 65535)));
}

TransactionId Agent::new_transaction() {
  TransactionId id;
  if (!config_.seed) {
    random::fill(id);
    return id;
  }
  for (std::size_t i = 0; i < id.size(); i += 4) {
    const auto r = static_cast<uint32_t>(rng_());
    for (std::size_t k = 0; k < 4; ++k) id[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  return id;
}

// 0.8 to 1.2 times `base` (RFC 7675 §5.1).
Duration Agent::jitter(Duration base) {
  std::uniform_real_distribution<double> factor(0.8, 1.2);
  return std::chrono::duration_cast<Duration>(base * factor(rng_));
}

void Agent::transmit(std::size_t socket, const SocketAddress& to, const StunMessage& message, std::string_view key) {
  auto bytes = message.serialize(key);
  if (!bytes) {
    // Only credentials beyond their grammar make a message too large; it is not sent, and the
    // transaction it belongs to runs out as if it were lost.
    ++stats_.messages_refused;
    return;
  }
  transmits_.push_back({socket, to, std::move(*bytes)});
}

void Agent::set_state(IceState state) {
  if (state == state_) return;
  state_ = state;
  events_.emplace_back(StateEvent{state});
}

// --- gathering -------------------------------------------------------------------------------

void Agent::start_gathering(TimePoint now) {
  if (gathering_started_ || closed_) return;
  gathering_started_ = true;
  for (std::size_t i = 0; i < config_.sockets.size(); ++i) {
    const SocketAddress& base = config_.sockets[i];
    events_.emplace_back(LocalCandidateEvent{
        udp_candidate(foundation_of(CandidateType::Host, base), host_priority(i), base, CandidateType::Host)});
    if (config_.stun_server) {
      queries_.push_back({i, new_transaction(), 0, now, T::kGatherFirstRto, false});
    }
  }
  handle_timeout(now);
  finish_gathering_if_done();
}

void Agent::finish_gathering_if_done() {
  if (gathering_done_ || !gathering_started_) return;
  if (std::any_of(queries_.begin(), queries_.end(), [](const StunQuery& q) { return !q.done; })) return;
  gathering_done_ = true;
  events_.emplace_back(GatheringDoneEvent{});
}

void Agent::on_gather_response(TimePoint, StunQuery& q, const StunMessage& m) {
  q.done = true;
  if (m.cls == StunClass::Success && m.mapped && m.mapped->is_v4()) {
    const SocketAddress& base = config_.sockets[q.socket];
    // A mapping equal to the base means no NAT: the candidate would only repeat the host one.
    if (*m.mapped != base) {
      constexpr auto type = CandidateType::ServerReflexive;
      const auto priority =
          candidate_priority(type, static_cast<uint16_t>(65535 - std::min<std::size_t>(q.socket, 65535)));
      events_.emplace_back(
          LocalCandidateEvent{udp_candidate(foundation_of(type, base), priority, *m.mapped, type, base)});
    }
  }
  finish_gathering_if_done();
}

// --- remote side ------------------------------------------------------------------------------

void Agent::set_controlling(bool controlling) {
  if (controlling == controlling_) return;
  controlling_ = controlling;
  recompute_priorities();
}

void Agent::recompute_priorities() {
  for (auto& p : pairs_) {
    const uint32_t local = host_priority(p.socket);
    p.priority = controlling_ ? pair_priority(local, p.remote_priority) : pair_priority(p.remote_priority, local);
  }
}

void Agent::set_remote_credentials(IceCredentials remote, TimePoint now) {
  if (remote_set_ || closed_) return;
  remote_ = std::move(remote);
  remote_set_ = true;
  window_end_ = now + T::kCheckWindow;
  next_pace_ = now;
  if (state_ == IceState::New) set_state(IceState::Checking);
  // Pairs learnt from checks that came before the credentials get their triggered checks now.
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    if (pairs_[i].triggered) triggered_.push_back(i);
  }
  handle_timeout(now);
}

CandidateVerdict Agent::add_remote_candidate(const Candidate& candidate, TimePoint now) {
  auto screened = screen_remote_candidate(candidate);
  const bool loopback = screened.verdict == CandidateVerdict::SkipLoopback;
  if (loopback && std::any_of(config_.sockets.begin(), config_.sockets.end(),
                              [](const SocketAddress& s) { return s.is_loopback(); })) {
    screened.verdict = CandidateVerdict::Use;
  }
  ++stats_.remote_candidates[screened.verdict];
  if (closed_ || screened.verdict != CandidateVerdict::Use) return screened.verdict;
  for (std::size_t s = 0; s < config_.sockets.size(); ++s) {
    // Loopback to loopback only: the kernel sends no further, and nothing else may reach in.
    if (config_.sockets[s].is_loopback() != loopback) continue;
    add_pair(s, screened.address, candidate.priority, screened.type, false);
  }
  if (remote_set_) handle_timeout(now);
  return screened.verdict;
}

Agent::Pair* Agent::find_pair(std::size_t socket, const SocketAddress& remote) {
  for (auto& p : pairs_) {
    if (p.socket == socket && p.remote == remote) return &p;
  }
  return nullptr;
}

Agent::Pair* Agent::add_pair(std::size_t socket, const SocketAddress& remote, uint32_t remote_priority,
                             CandidateType type, bool must_keep) {
  if (auto* existing = find_pair(socket, remote)) return existing;
  Pair p;
  p.socket = socket;
  p.remote = remote;
  p.remote_priority = remote_priority;
  p.remote_type = type;
  const uint32_t local = host_priority(socket);
  p.priority = controlling_ ? pair_priority(local, remote_priority) : pair_priority(remote_priority, local);
  if (pairs_.size() < T::kMaxPairs) {
    pairs_.push_back(p);
    return &pairs_.back();
  }
  // The checklist is full (RFC 8445 §6.1.2.5): the new pair takes the place of the lowest one
  // that is neither working nor being checked, when it ranks higher or comes from a real check.
  Pair* lowest = nullptr;
  for (auto& q : pairs_) {
    const bool idle = (q.state == PairState::Waiting && !q.triggered) || q.state == PairState::Failed;
    if (idle && (!lowest || q.priority < lowest->priority)) lowest = &q;
  }
  if (!lowest || (!must_keep && lowest->priority >= p.priority)) return nullptr;
  *lowest = p;
  return lowest;
}

// --- datagrams --------------------------------------------------------------------------------

Disposition Agent::handle_datagram(TimePoint now, std::size_t socket, const SocketAddress& from,
                                   std::span<const uint8_t> datagram) {
  if (closed_ || socket >= config_.sockets.size()) return Disposition::Dropped;
  if (!looks_like_stun(datagram)) {
    if (state_ == IceState::Failed) return Disposition::Dropped;
    for (const auto& p : pairs_) {
      if (p.socket == socket && p.remote == from) return Disposition::Application;
    }
    return Disposition::Dropped;
  }
  const auto m = StunMessage::parse(datagram);
  if (!m || m->method != kBindingMethod) return Disposition::Dropped;
  if (m->cls == StunClass::Request) {
    on_request(now, socket, from, *m, datagram);
  } else if (m->cls == StunClass::Success || m->cls == StunClass::Error) {
    on_response(now, socket, from, *m, datagram);
  }
  handle_timeout(now);
  return Disposition::Consumed;
}

void Agent::on_request(TimePoint now, std::size_t socket, const SocketAddress& from, const StunMessage& m,
                       std::span<const uint8_t> datagram) {
  if (state_ == IceState::Failed) return;
  const std::string prefix = config_.local.ufrag + ":";
  if (!m.username || !m.username->starts_with(prefix) || !m.integrity_matches(datagram, config_.local.pwd)) {
    return;  // not for us, or not from the peer: no answer at all
  }
  if (!m.unknown_attributes.empty()) {
    send_response(socket, from, m, 420, m.unknown_attributes);
    return;
  }
  // Role conflict (RFC 8445 §7.3.1.1): the larger tie-breaker keeps or takes the controlling role.
  // Before the remote description is set, the role is not settled yet (the offerer takes its role
  // with the answer), so checks that arrive that early are answered without a conflict.
  if (remote_set_ && controlling_ && m.ice_controlling) {
    if (tie_breaker_ >= *m.ice_controlling) {
      send_response(socket, from, m, 487);
      return;
    }
    set_controlling(false);
  } else if (remote_set_ && !controlling_ && m.ice_controlled) {
    if (tie_breaker_ >= *m.ice_controlled) {
      set_controlling(true);
    } else {
      send_response(socket, from, m, 487);
      return;
    }
  }
  send_response(socket, from, m);

  Pair* pair = find_pair(socket, from);
  if (!pair) {
    // An address no candidate named: the peer's peer-reflexive candidate.
    pair = add_pair(socket, from, m.priority.value_or(candidate_priority(CandidateType::PeerReflexive, 65535)),
                    CandidateType::PeerReflexive, true);
    if (!pair) return;
  }
  if (selected_ && &pairs_[*selected_] == pair) heard(now, false);
  if (m.use_candidate && !controlling_) pair->peer_nominated = true;

  switch (pair->state) {
    case PairState::Succeeded:
      if (pair->peer_nominated && !controlling_) select(now, *pair);
      break;
    case PairState::InProgress:
      // Answer faster than the back-off would: the path has just been shown to work one way.
      if (pair->check) {
        pair->check->next_send = now;
        pair->check->rto = T::kCheckFirstRto;
      }
      break;
    case PairState::Waiting:
    case PairState::Failed:
      pair->state = PairState::Waiting;
      trigger(*pair);
      break;
  }
}

void Agent::trigger(Pair& pair) {
  if (pair.triggered) return;
  pair.triggered = true;
  if (remote_set_) triggered_.push_back(static_cast<std::size_t>(&pair - pairs_.data()));
}

void Agent::send_response(std::size_t socket, const SocketAddress& to, const StunMessage& request, uint16_t error,
                          std::vector<uint16_t> unknown) {
  StunMessage r;
  r.cls = error ? StunClass::Error : StunClass::Success;
  r.transaction = request.transaction;
  if (error) {
    r.error_code = error;
    r.error_reason = error == 487 ? "Role Conflict" : error == 420 ? "Unknown Attribute" : "Error";
    r.unknown_attributes = std::move(unknown);
  } else {
    r.mapped = to;
  }
  transmit(socket, to, r, config_.local.pwd);
}

void Agent::on_response(TimePoint now, std::size_t socket, const SocketAddress& from, const StunMessage& m,
                        std::span<const uint8_t> datagram) {
  for (auto& q : queries_) {
    if (!q.done && q.id == m.transaction && q.socket == socket && config_.stun_server && from == *config_.stun_server) {
      on_gather_response(now, q, m);
      return;
    }
  }
  if (!remote_ || state_ == IceState::Failed) return;
  if (auto it = std::find(consent_ids_.begin(), consent_ids_.end(), m.transaction); it != consent_ids_.end()) {
    if (!m.integrity_matches(datagram, remote_->pwd) || !selected_) return;
    const Pair& s = pairs_[*selected_];
    if (from != s.remote || socket != s.socket) return;
    consent_ids_.erase(it);
    if (m.cls == StunClass::Success) heard(now, true);
    return;
  }
  for (auto& p : pairs_) {
    if (p.check && p.check->id == m.transaction) {
      on_check_response(now, p, from, socket, m, datagram);
      return;
    }
  }
}

void Agent::on_check_response(TimePoint now, Pair& pair, const SocketAddress& from, std::size_t socket,
                              const StunMessage& m, std::span<const uint8_t> datagram) {
  if (!m.integrity_matches(datagram, remote_->pwd)) return;
  const bool use_candidate = pair.check->use_candidate;
  const bool claimed_controlling = pair.check->controlling;
  pair.check.reset();
  if (from != pair.remote || socket != pair.socket) {
    pair.state = PairState::Failed;  // not symmetric (RFC 8445 §7.2.5.2.1)
    return;
  }
  if (m.cls == StunClass::Error) {
    if (m.error_code == 487) {
      // The peer holds the role we claimed: take the other one and check again.
      set_controlling(!claimed_controlling);
      pair.state = PairState::Waiting;
      trigger(pair);
    } else {
      pair.state = PairState::Failed;
    }
    return;
  }
  pair.state = PairState::Succeeded;
  if (selected_ && &pairs_[*selected_] == &pair) heard(now, true);
  const std::size_t index = static_cast<std::size_t>(&pair - pairs_.data());
  if (controlling_) {
    if (use_candidate) {
      pair.nominated = true;
      if (!selected_) select(now, pair);
    } else if (config_.nomination == IceNomination::Regular && !nominating_ && !selected_) {
      nominating_ = index;
      send_check(now, pair, true);
    }
  } else if (pair.peer_nominated) {
    select(now, pair);
  }
}

void Agent::select(TimePoint now, Pair& pair) {
  const std::size_t index = static_cast<std::size_t>(&pair - pairs_.data());
  if (selected_ && (*selected_ == index || pairs_[*selected_].priority >= pair.priority)) return;
  const bool first = !selected_;
  selected_ = index;
  if (first) {
    // Checking is over: other transactions stop; consent takes over on the selected pair.
    for (auto& p : pairs_) {
      if (&p != &pair) p.check.reset();
      if (p.state == PairState::InProgress) p.state = PairState::Waiting;
    }
    triggered_.clear();
    for (auto& p : pairs_) p.triggered = false;
    last_heard_ = last_consent_ = last_consent_sent_ = now;
    consent_interval_ = jitter(T::kConsentInterval);
    quiet_interval_ = jitter(T::kConsentQuietInterval);
    quiet_after_ = jitter(T::kQuietAfter);
  }
  pair.check.reset();
  set_state(IceState::Connected);
}

void Agent::heard(TimePoint now, bool consent) {
  last_heard_ = now;
  if (consent) last_consent_ = now;
  if (state_ == IceState::Disconnected) set_state(IceState::Connected);
}

// --- sending checks ---------------------------------------------------------------------------

StunMessage Agent::binding_request(bool use_candidate) {
  StunMessage r;
  r.cls = StunClass::Request;
  r.transaction = new_transaction();
  r.username = remote_->ufrag + ":" + config_.local.ufrag;
  // The priority a peer-reflexive candidate of ours would have (RFC 8445 §7.1.1).
  r.priority = candidate_priority(CandidateType::PeerReflexive, 65535);
  if (controlling_) {
    r.ice_controlling = tie_breaker_;
    r.use_candidate = use_candidate;
  } else {
    r.ice_controlled = tie_breaker_;
  }
  return r;
}

void Agent::send_check(TimePoint now, Pair& pair, bool use_candidate) {
  const StunMessage r = binding_request(use_candidate);
  pair.state = PairState::InProgress;
  pair.check = Transaction{r.transaction, now + T::kCheckFirstRto, T::kCheckFirstRto, r.use_candidate, controlling_};
  transmit(pair.socket, pair.remote, r, remote_->pwd);
}

void Agent::run_checks(TimePoint now) {
  if (!checking()) return;
  if (now >= window_end_) {
    fail();
    return;
  }
  // Retransmissions: each transaction on its own back-off, until the window ends.
  for (auto& p : pairs_) {
    if (!p.check || now < p.check->next_send) continue;
    const StunMessage r = [&] {
      StunMessage m = binding_request(p.check->use_candidate);
      m.transaction = p.check->id;
      return m;
    }();
    transmit(p.socket, p.remote, r, remote_->pwd);
    p.check->rto = std::min(p.check->rto * 2, T::kCheckMaxRto);
    p.check->next_send = now + p.check->rto;
  }
  // New checks, one per pacing interval: triggered ones first, then the best waiting pair.
  if (now < next_pace_) return;
  Pair* next = nullptr;
  while (!triggered_.empty() && !next) {
    Pair& p = pairs_[triggered_.front()];
    triggered_.pop_front();
    if (p.triggered) {
      p.triggered = false;
      if (p.state == PairState::Waiting) next = &p;
    }
  }
  if (!next) {
    for (auto& p : pairs_) {
      if (p.state == PairState::Waiting && !p.triggered && (!next || p.priority > next->priority)) next = &p;
    }
  }
  if (!next) return;
  send_check(now, *next, controlling_ && config_.nomination == IceNomination::Aggressive);
  next_pace_ = now + T::kPacing;
}

void Agent::run_consent(TimePoint now) {
  if (!selected_ || closed_ || state_ == IceState::Failed) return;
  if (now - last_consent_ >= T::kConsentLifetime) {
    fail();  // RFC 7675: consent expired, nothing more may be sent
    return;
  }
  if (state_ == IceState::Connected && now - last_heard_ >= T::kDisconnectedAfter) {
    set_state(IceState::Disconnected);
  }
  if (now < consent_due()) return;
  Pair& p = pairs_[*selected_];
  const StunMessage r = binding_request(false);
  consent_ids_.push_back(r.transaction);
  if (consent_ids_.size() > 32) consent_ids_.erase(consent_ids_.begin());
  transmit(p.socket, p.remote, r, remote_->pwd);
  last_consent_sent_ = now;
  consent_interval_ = jitter(T::kConsentInterval);
  quiet_interval_ = jitter(T::kConsentQuietInterval);
  quiet_after_ = jitter(T::kQuietAfter);
}

TimePoint Agent::consent_due() const {
  return std::min(last_consent_sent_ + consent_interval_,
                  std::max(last_heard_ + quiet_after_, last_consent_sent_ + quiet_interval_));
}

void Agent::fail() {
  for (auto& p : pairs_) p.check.reset();
  triggered_.clear();
  consent_ids_.clear();
  set_state(IceState::Failed);
}

void Agent::handle_timeout(TimePoint now) {
  if (closed_) return;
  for (auto& q : queries_) {
    if (q.done || now < q.next) continue;
    if (q.sent == T::kGatherRequests) {
      q.done = true;  // the server never answered: no server-reflexive candidate from it
      continue;
    }
    StunMessage r;
    r.transaction = q.id;
    transmit(q.socket, *config_.stun_server, r, {});
    ++q.sent;
    q.next = now + (q.sent == T::kGatherRequests ? T::kGatherLastWait : q.rto);
    q.rto *= 2;
  }
  finish_gathering_if_done();
  run_checks(now);
  run_consent(now);
}

std::optional<TimePoint> Agent::next_deadline() const {
  if (closed_) return std::nullopt;
  std::optional<TimePoint> at;
  auto consider = [&](TimePoint t) {
    if (!at || t < *at) at = t;
  };
  for (const auto& q : queries_) {
    if (!q.done) consider(q.next);
  }
  if (checking()) {
    consider(window_end_);
    for (const auto& p : pairs_) {
      if (p.check) consider(p.check->next_send);
    }
    const bool waiting = !triggered_.empty() || std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) {
      return p.state == PairState::Waiting;
    });
    if (waiting) consider(next_pace_);
  }
  if (selected_ && state_ != IceState::Failed) {
    consider(last_consent_ + T::kConsentLifetime);
    if (state_ == IceState::Connected) consider(last_heard_ + T::kDisconnectedAfter);
    consider(consent_due());
  }
  return at;
}

std::optional<Agent::Route> Agent::route() const {
  if (closed_ || state_ == IceState::Failed) return std::nullopt;
  if (selected_) return Route{pairs_[*selected_].socket, pairs_[*selected_].remote};
  const Pair* best = nullptr;
  for (const auto& p : pairs_) {
    if (p.state == PairState::Succeeded && (!best || p.priority > best->priority)) best = &p;
  }
  if (!best) return std::nullopt;
  return Route{best->socket, best->remote};
}

std::optional<Transmit> Agent::poll_transmit() { return take_front(transmits_); }

std::optional<AgentEvent> Agent::poll_event() { return take_front(events_); }

void Agent::close() {
  closed_ = true;
  transmits_.clear();
  set_state(IceState::Closed);
}

}  // namespace rtc::ice
