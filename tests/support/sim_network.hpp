#pragma once
// A simulated IPv4 network on a simulated clock, for sans-IO cores: hosts on one flat LAN or each
// behind its own NAT router (endpoint-independent mapping with address-and-port-dependent
// filtering, or symmetric mapping), a STUN server on the public side that answers or not, and a
// wire that delays, jitters (and so reorders) and loses datagrams, deterministic by seed.
#include "rtc/ice/stun_message.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace testing_support {

using Endpoint = rtc::SocketAddress;
using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;
using SimDuration = SimClock::duration;

// Runs a simulation from one event to the next until `done` holds or `limit` has passed; whether
// it holds. `sim` gives now(), next_event() and run_until(end).
template <class Sim, class Done>
bool run_sim_until(Sim& sim, Done done, SimDuration limit) {
  const SimTime end = sim.now() + limit;
  while (!done() && sim.now() < end) {
    auto step = sim.next_event();
    sim.run_until(step && *step < end ? *step : end);
  }
  return done();
}

inline Endpoint ep(const char* ip, uint16_t port) { return Endpoint::parse_v4(ip, port).value(); }

struct Nat {
  bool symmetric = false;
  bool open = false;   // endpoint-independent filtering: a mapping takes datagrams from anyone
  Endpoint public_ip;  // the port is each mapping's
  uint16_t next_port = 40000;
  struct Mapping {
    Endpoint inside;
    std::optional<Endpoint> dest;  // symmetric: one mapping per destination
    Endpoint outside;
    std::set<Endpoint> allowed;  // address-and-port-dependent filter
  };
  std::vector<Mapping> mappings;

  Endpoint outbound(const Endpoint& inside, const Endpoint& to) {
    for (auto& m : mappings) {
      if (m.inside == inside && (!symmetric || m.dest == to)) {
        m.allowed.insert(to);
        return m.outside;
      }
    }
    Mapping m{inside, symmetric ? std::optional(to) : std::nullopt, Endpoint(public_ip.v4_bytes(), next_port++), {to}};
    mappings.push_back(m);
    return m.outside;
  }
  std::optional<Endpoint> inbound(const Endpoint& outside, const Endpoint& from) const {
    for (const auto& m : mappings) {
      if (m.outside == outside && (open || m.allowed.count(from))) return m.inside;
    }
    return std::nullopt;
  }
};

// EndpointIndependentNat maps independently of the destination but filters by it (a port-restricted
// cone); OpenNat forwards whatever reaches a mapping (endpoint-independent filtering as well).
enum class Lan { Flat, EndpointIndependentNat, SymmetricNat, OpenNat };

struct WireOptions {
  Lan lan = Lan::EndpointIndependentNat;
  bool stun_answers = true;
  SimDuration latency = std::chrono::milliseconds(5);
  SimDuration jitter{};  // each datagram takes latency plus up to this much more
  double loss = 0;
  uint64_t seed = 7;
};

// Hosts are numbered from 0 in the order they are added, one socket each.
class SimNetwork {
 public:
  struct Datagram {
    std::size_t host;  // that it reaches, or that sent it when it was lost
    Endpoint from;     // as seen on the wire
    std::vector<uint8_t> bytes;
  };

  explicit SimNetwork(WireOptions o) : options_(o), rng_(static_cast<std::mt19937::result_type>(o.seed)) {}

  // A host at `inside` on its LAN; behind a NAT with public address `outside` unless the LAN is
  // flat. `lan`, when given, is this host's own kind of LAN instead of the network's.
  std::size_t add_host(Endpoint inside, const char* outside, std::optional<Lan> lan = std::nullopt) {
    Host h{inside, std::nullopt};
    const Lan kind = lan.value_or(options_.lan);
    if (kind != Lan::Flat) {
      h.nat.emplace();
      h.nat->symmetric = kind == Lan::SymmetricNat;
      h.nat->open = kind == Lan::OpenNat;
      h.nat->public_ip = ep(outside, 0);
    }
    hosts_.push_back(std::move(h));
    return hosts_.size() - 1;
  }

  const Endpoint& stun_server() const { return stun_; }
  const WireOptions& options() const { return options_; }

  double loss() const { return options_.loss; }
  void set_loss(double loss) { options_.loss = loss; }
  bool cut = false;  // every datagram between the hosts is lost (the STUN server is still reached)

  // Datagrams lost on the wire, for tests that count what must have arrived.
  const std::vector<Datagram>& lost() const { return lost_; }

  void send(SimTime now, std::size_t host, const Endpoint& to, std::vector<uint8_t> bytes) {
    Host& h = hosts_[host];
    const Endpoint from = h.nat ? h.nat->outbound(h.address, to) : h.address;
    if (cut && to != stun_) return;
    if (options_.loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < options_.loss) {
      lost_.push_back({host, from, std::move(bytes)});
      return;
    }
    flights_.push_back({arrival(now), from, to, std::move(bytes)});
  }

  std::optional<SimTime> next_arrival() const {
    std::optional<SimTime> next;
    for (const auto& f : flights_) {
      if (!next || f.at < *next) next = f.at;
    }
    return next;
  }

  // Every datagram due by `now`, in the order of arrival, for the hosts it reaches.
  std::vector<Datagram> take_due(SimTime now) {
    std::vector<Flight> due;
    auto split = std::stable_partition(flights_.begin(), flights_.end(), [&](const Flight& f) { return f.at > now; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(flights_.end()));
    flights_.erase(split, flights_.end());
    std::stable_sort(due.begin(), due.end(), [](const Flight& x, const Flight& y) { return x.at < y.at; });
    std::vector<Datagram> out;
    for (auto& f : due) {
      if (f.to == stun_) {
        answer_stun(now, f);
        continue;
      }
      for (std::size_t i = 0; i < hosts_.size(); ++i) {
        const Host& h = hosts_[i];
        std::optional<Endpoint> inside;
        if (h.nat) {
          if (Endpoint(h.nat->public_ip.v4_bytes(), f.to.port()) == f.to) inside = h.nat->inbound(f.to, f.from);
        } else if (f.to == h.address) {
          inside = h.address;
        }
        if (inside == h.address) out.push_back({i, f.from, std::move(f.bytes)});
      }
    }
    return out;
  }

 private:
  struct Host {
    Endpoint address;
    std::optional<Nat> nat;
  };
  struct Flight {
    SimTime at;
    Endpoint from;  // as seen on the wire
    Endpoint to;
    std::vector<uint8_t> bytes;
  };

  SimTime arrival(SimTime now) {
    auto at = now + options_.latency;
    if (options_.jitter > SimDuration::zero()) {
      std::uniform_int_distribution<SimDuration::rep> extra(0, options_.jitter.count());
      at += SimDuration(extra(rng_));
    }
    return at;
  }

  void answer_stun(SimTime now, const Flight& f) {
    if (!options_.stun_answers) return;
    const auto request = rtc::ice::StunMessage::parse(f.bytes);
    if (!request || request->cls != rtc::ice::StunClass::Request) return;
    rtc::ice::StunMessage response;
    response.cls = rtc::ice::StunClass::Success;
    response.transaction = request->transaction;
    response.mapped = f.from;
    flights_.push_back({now + options_.latency, stun_, f.from, response.serialize().value()});
  }

  WireOptions options_;
  std::mt19937 rng_;
  Endpoint stun_ = ep("198.51.100.100", 3478);
  std::vector<Host> hosts_;
  std::vector<Flight> flights_;
  std::vector<Datagram> lost_;
};

}  // namespace testing_support
