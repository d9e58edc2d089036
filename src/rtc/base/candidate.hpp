#pragma once
// One ICE candidate (RFC 8839 candidate-attribute), the one form that the SDP model, offer/answer
// and the ICE agent share: read once from the description, handed to ICE as it is, and built by
// ICE for the candidates it gathers. Kept as found: transport and type keep their case, unknown
// extensions keep their order, so a candidate we do not use (TCP, mDNS name) still reads and
// writes back unchanged.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/base/error.hpp"

namespace rtc {

enum class CandidateType { Host, ServerReflexive, PeerReflexive, Relayed };

// "host", "srflx", "prflx", "relay".
std::string_view to_string(CandidateType type);

struct Candidate {
  std::string foundation;
  uint32_t component = 1;
  std::string transport;  // "UDP", "udp", "tcp" as found
  uint32_t priority = 0;
  std::string address;  // IPv4, IPv6 or a host name ("abcd.local")
  uint16_t port = 0;
  std::string type;  // host, srflx, prflx, relay
  std::optional<std::string> related_address;
  std::optional<uint16_t> related_port;
  std::vector<std::pair<std::string, std::string>> extensions;  // tcptype active, generation 0

  // The attribute value, with or without the "candidate:" prefix.
  static rtc::Result<Candidate> parse(std::string_view value);
  // Without the "candidate:" prefix.
  std::string to_value() const;
  // The type, read without regard to case; empty for a type this stack does not know.
  std::optional<CandidateType> known_type() const;

  bool operator==(const Candidate&) const = default;
};

namespace detail {
// The parser's form: the reason alone, so the caller can add the line it came from.
std::expected<Candidate, std::string> parse_candidate(std::string_view value);
}  // namespace detail

}  // namespace rtc
