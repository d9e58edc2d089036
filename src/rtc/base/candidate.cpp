#include "rtc/base/candidate.hpp"

#include <algorithm>

#include "rtc/base/text.hpp"

namespace rtc {

namespace detail {

namespace {

// RFC 8839 ice-char: ALPHA / DIGIT / "+" / "/". Anything else, a colon above all, would not read
// back as written: "candidate:candidate:x" loses its second prefix on the next parse.
bool is_foundation(std::string_view f) {
  return !f.empty() && std::all_of(f.begin(), f.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

}  // namespace

std::expected<Candidate, std::string> parse_candidate(std::string_view value) {
  using R = std::unexpected<std::string>;
  value = text::trim(value);
  constexpr std::string_view prefix = "candidate:";
  if (value.size() >= prefix.size() && text::iequals(value.substr(0, prefix.size()), prefix)) {
    value.remove_prefix(prefix.size());
  }
  // SDP byte-strings never hold NUL, CR or LF; a CR inside a value would be read back as the
  // line's end once the value is written last.
  if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return R("candidate holds a NUL, CR or LF");
  }
  const auto tokens = text::split_blanks(value);
  // foundation component transport priority address port "typ" type
  if (tokens.size() < 8) return R("candidate needs 8 fields up to its type");

  Candidate c;
  if (!is_foundation(tokens[0])) return R("candidate foundation is not made of A-Z, a-z, 0-9, + and /");
  c.foundation = tokens[0];
  const auto component = text::parse_unsigned<uint32_t>(tokens[1], 256);
  if (!component || *component == 0) return R("candidate component is not 1..256");
  c.component = *component;
  c.transport = tokens[2];
  const auto priority = text::parse_unsigned<uint32_t>(tokens[3]);
  if (!priority) return R("candidate priority is not a 32-bit number");
  c.priority = *priority;
  c.address = tokens[4];
  const auto port = text::parse_unsigned<uint16_t>(tokens[5]);
  if (!port) return R("candidate port is not 0..65535");
  c.port = *port;
  if (tokens[6] != "typ") return R("candidate lacks \"typ\" before its type");
  c.type = tokens[7];

  // The rest are name/value pairs; raddr and rport are the ones the model names.
  for (std::size_t i = 8; i < tokens.size(); i += 2) {
    const std::string_view name = tokens[i];
    const std::string_view val = i + 1 < tokens.size() ? tokens[i + 1] : std::string_view{};
    if (name == "raddr") {
      if (val.empty()) return R("candidate raddr without an address");
      c.related_address = std::string(val);
    } else if (name == "rport") {
      const auto rport = text::parse_unsigned<uint16_t>(val);
      if (!rport) return R("candidate rport is not 0..65535");
      c.related_port = *rport;
    } else {
      c.extensions.emplace_back(name, val);
    }
  }
  return c;
}

}  // namespace detail

rtc::Result<Candidate> Candidate::parse(std::string_view value) {
  auto parsed = detail::parse_candidate(value);
  if (!parsed) {
    return rtc::fail(rtc::Error::named(rtc::ErrorCode::SdpCandidate,
                                       {{"reason", rtc::quote(parsed.error())}, {"value", rtc::quote(value)}}));
  }
  return std::move(*parsed);
}

std::string Candidate::to_value() const {
  std::string out = foundation;
  out += ' ' + std::to_string(component) + ' ' + transport + ' ' + std::to_string(priority) + ' ' + address + ' ' +
         std::to_string(port) + " typ " + type;
  if (related_address) out += " raddr " + *related_address;
  if (related_port) out += " rport " + std::to_string(*related_port);
  for (const auto& [name, val] : extensions) {
    out += ' ' + name;
    if (!val.empty()) out += ' ' + val;
  }
  return out;
}

std::optional<CandidateType> Candidate::known_type() const {
  for (const auto t :
       {CandidateType::Host, CandidateType::ServerReflexive, CandidateType::PeerReflexive, CandidateType::Relayed}) {
    if (text::iequals(type, to_string(t))) return t;
  }
  return std::nullopt;
}

std::string_view to_string(CandidateType type) {
  switch (type) {
    case CandidateType::Host:
      return "host";
    case CandidateType::ServerReflexive:
      return "srflx";
    case CandidateType::PeerReflexive:
      return "prflx";
    case CandidateType::Relayed:
      return "relay";
  }
  return "host";
}

}  // namespace rtc
