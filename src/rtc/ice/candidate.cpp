#include "rtc/ice/candidate.hpp"

#include <algorithm>

#include "rtc/base/text.hpp"

namespace rtc::ice {
namespace {

bool iends_with(std::string_view value, std::string_view suffix) {
  return value.size() >= suffix.size() && text::iequals(value.substr(value.size() - suffix.size()), suffix);
}

// "This network" (0/8), multicast (224/4) and the reserved block (240/4, with the limited
// broadcast) are no address of a host we could reach: checks there would only be noise, or
// worse, a broadcast. Private, shared (100.64/10) and link-local ranges are real peers' homes.
bool peer_can_have(const SocketAddress& address) {
  const auto first = address.bytes()[0];
  return first != 0 && first < 224;
}

}  // namespace

Candidate udp_candidate(std::string foundation, uint32_t priority, const SocketAddress& address, CandidateType type,
                        std::optional<SocketAddress> related) {
  Candidate c;
  c.foundation = std::move(foundation);
  c.component = 1;
  c.transport = "UDP";
  c.priority = priority;
  c.address = address.address_text();
  c.port = address.port();
  c.type = std::string(to_string(type));
  if (related) {
    c.related_address = related->address_text();
    c.related_port = related->port();
  }
  return c;
}

ScreenedCandidate screen_remote_candidate(const Candidate& candidate) {
  ScreenedCandidate out;
  if (text::iequals(candidate.transport, "tcp")) {
    out.verdict = CandidateVerdict::SkipTcp;
  } else if (!text::iequals(candidate.transport, "udp")) {
    out.verdict = CandidateVerdict::SkipTransport;
  } else if (iends_with(candidate.address, ".local")) {
    out.verdict = CandidateVerdict::SkipMdns;
  } else if (candidate.component != 1) {
    out.verdict = CandidateVerdict::SkipOtherComponent;
  } else if (const auto type = candidate.known_type(); !type) {
    out.verdict = CandidateVerdict::SkipType;
  } else {
    // The whole text is the address: junk after a NUL must not pass as the address before it.
    const auto address = SocketAddress::parse_v4(candidate.address, candidate.port);
    if (!address || candidate.port == 0 || !peer_can_have(*address)) {
      out.verdict = CandidateVerdict::SkipAddress;
    } else {
      out.verdict = address->is_loopback() ? CandidateVerdict::SkipLoopback : CandidateVerdict::Use;
      out.address = *address;
      out.type = *type;
    }
  }
  return out;
}

uint32_t candidate_priority(CandidateType type, uint16_t local_preference, uint32_t component) {
  uint32_t type_preference = 0;
  switch (type) {
    case CandidateType::Host:
      type_preference = 126;
      break;
    case CandidateType::PeerReflexive:
      type_preference = 110;
      break;
    case CandidateType::ServerReflexive:
      type_preference = 100;
      break;
    case CandidateType::Relayed:
      type_preference = 0;
      break;
  }
  return (type_preference << 24) | (uint32_t{local_preference} << 8) | (256 - std::min<uint32_t>(component, 256));
}

uint64_t pair_priority(uint32_t g, uint32_t d) {
  return (uint64_t{std::min(g, d)} << 32) + 2 * uint64_t{std::max(g, d)} + (g > d ? 1 : 0);
}

}  // namespace rtc::ice
