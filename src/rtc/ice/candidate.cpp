#include "rtc/ice/candidate.hpp"

#include <algorithm>
#include <charconv>

#include "rtc/base/text.hpp"

namespace rtc::ice {
namespace {

constexpr std::string_view kAttributePrefix = "a=";
constexpr std::string_view kCandidatePrefix = "candidate:";

using text::iequals;

// Blanks, and the line end of a value copied with its line.
std::string_view trim(std::string_view value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  return text::trim(value);
}

bool iends_with(std::string_view value, std::string_view suffix) {
  return value.size() >= suffix.size() && iequals(value.substr(value.size() - suffix.size()), suffix);
}

bool all_digits(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint64_t> number(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<CandidateType> candidate_type(std::string_view text) {
  if (iequals(text, "host")) return CandidateType::Host;
  if (iequals(text, "srflx")) return CandidateType::ServerReflexive;
  if (iequals(text, "prflx")) return CandidateType::PeerReflexive;
  if (iequals(text, "relay")) return CandidateType::Relayed;
  return std::nullopt;
}

Error malformed(std::string_view value, std::string_view reason) {
  return Error::named(ErrorCode::IceCandidateMalformed, {{"candidate", quote(value)}, {"reason", quote(reason)}});
}

}  // namespace

Result<ScreenedCandidate> screen_remote_candidate(std::string_view value) {
  std::string_view body = trim(value);
  if (body.starts_with(kAttributePrefix)) body.remove_prefix(kAttributePrefix.size());
  if (body.starts_with(kCandidatePrefix)) body.remove_prefix(kCandidatePrefix.size());

  // foundation component transport priority address port "typ" type [extensions...]
  const auto fields = text::split_blanks(body);
  if (fields.size() < 8) return fail(malformed(value, "fewer than 8 fields"));
  if (!all_digits(fields[1])) return fail(malformed(value, "component is not a number"));
  if (!all_digits(fields[3])) return fail(malformed(value, "priority is not a number"));
  if (!all_digits(fields[5])) return fail(malformed(value, "port is not a number"));
  if (fields[6] != "typ") return fail(malformed(value, "no \"typ\" in 7th field"));

  ScreenedCandidate out;
  if (iequals(fields[2], "tcp")) {
    out.verdict = CandidateVerdict::SkipTcp;
  } else if (!iequals(fields[2], "udp")) {
    return fail(malformed(value, "transport is neither UDP nor TCP"));
  } else if (iends_with(fields[4], ".local")) {
    out.verdict = CandidateVerdict::SkipMdns;
  } else if (fields[1] != "1") {
    out.verdict = CandidateVerdict::SkipOtherComponent;
  } else {
    const auto priority = number(fields[3]);
    const auto port = number(fields[5]);
    if (!priority || *priority > UINT32_MAX) return fail(malformed(value, "priority out of range"));
    if (!port || *port > 65535) return fail(malformed(value, "port out of range"));
    asio::error_code error;
    const auto address = asio::ip::make_address_v4(std::string(fields[4]), error);
    const auto type = candidate_type(fields[7]);
    if (error || !type || *port == 0 || address.is_unspecified() || address.is_multicast()) {
      out.verdict = CandidateVerdict::SkipAddress;
      return out;
    }
    out.candidate.foundation = std::string(fields[0]);
    out.candidate.component = 1;
    out.candidate.priority = static_cast<uint32_t>(*priority);
    out.candidate.address = Endpoint(address, static_cast<uint16_t>(*port));
    out.candidate.type = *type;
  }
  return out;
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

std::string Candidate::to_value() const {
  std::string out = foundation + " " + std::to_string(component) + " UDP " + std::to_string(priority) + " " +
                    address.address().to_string() + " " + std::to_string(address.port()) + " typ " +
                    std::string(to_string(type));
  if (related) {
    out += " raddr " + related->address().to_string() + " rport " + std::to_string(related->port());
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
