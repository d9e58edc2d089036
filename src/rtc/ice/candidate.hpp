#pragma once
// What the ICE agent makes of candidates: UDP over IPv4, one component (rtcp-mux). Remote
// candidates are screened on the way in: TCP, mDNS (.local) names and other components are
// passed over, since this stack can use none of them.
#include "rtc/base/candidate.hpp"
#include "rtc/ice/stun_message.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace rtc::ice {

// A UDP candidate on an address: as the agent writes the ones it gathers, with raddr/rport for a
// reflexive one (its base).
Candidate udp_candidate(std::string foundation, uint32_t priority, const SocketAddress& address, CandidateType type,
                        std::optional<SocketAddress> related = std::nullopt);

// RFC 8445 §5.1.2.1: type preference, then local preference, then component.
uint32_t candidate_priority(CandidateType type, uint16_t local_preference, uint32_t component = 1);

// RFC 8445 §6.1.2.3.
uint64_t pair_priority(uint32_t controlling, uint32_t controlled);

// SkipLoopback: 127/8 names this machine's own services, which a peer's description must not
// aim our checks at. Only an agent that itself listens on loopback (a test's two peers on one
// machine; the program never gathers loopback) pairs it, with its loopback sockets alone.
enum class CandidateVerdict {
  Use,
  SkipTcp,
  SkipTransport,
  SkipMdns,
  SkipOtherComponent,
  SkipType,
  SkipAddress,
  SkipLoopback
};

struct ScreenedCandidate {
  CandidateVerdict verdict = CandidateVerdict::Use;
  SocketAddress address;  // set when verdict is Use or SkipLoopback
  CandidateType type = CandidateType::Host;
};

// Whether the agent can use a remote candidate, and its address when it can. Addresses that are
// not IPv4 literals (host names, IPv6), port 0, and addresses no peer can have (0/8, multicast
// 224/4, reserved 240/4 with the broadcast address) are skipped; loopback is SkipLoopback.
ScreenedCandidate screen_remote_candidate(const Candidate& candidate);

}  // namespace rtc::ice
