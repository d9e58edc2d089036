#pragma once
// ICE candidates as this agent uses them: UDP over IPv4, one component (rtcp-mux). Remote
// candidates are screened on the way in: TCP, mDNS (.local) names and other components are
// passed over, since this stack can use none of them.
#include "rtc/base/error.hpp"
#include "rtc/ice/stun_message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtc::ice {

enum class CandidateType { Host, ServerReflexive, PeerReflexive, Relayed };

std::string_view to_string(CandidateType type);

struct Candidate {
  std::string foundation;
  uint32_t component = 1;
  uint32_t priority = 0;
  Endpoint address;
  CandidateType type = CandidateType::Host;
  std::optional<Endpoint> related;  // the base of a reflexive candidate

  // "1 1 UDP 2130706431 192.0.2.1 5000 typ host", the attribute value without "candidate:".
  std::string to_value() const;
};

// RFC 8445 §5.1.2.1: type preference, then local preference, then component.
uint32_t candidate_priority(CandidateType type, uint16_t local_preference, uint32_t component = 1);

// RFC 8445 §6.1.2.3.
uint64_t pair_priority(uint32_t controlling, uint32_t controlled);

enum class CandidateVerdict { Use, SkipTcp, SkipMdns, SkipOtherComponent, SkipAddress };

struct ScreenedCandidate {
  CandidateVerdict verdict = CandidateVerdict::Use;
  Candidate candidate;  // set when verdict is Use
};

// Accepts the candidate attribute value with or without a leading "a=" / "candidate:" and with
// surrounding blanks. Fails when the value lacks the fields every candidate has. Addresses that
// are not IPv4 literals (host names, IPv6) are skipped.
Result<ScreenedCandidate> screen_remote_candidate(std::string_view value);

}  // namespace rtc::ice
