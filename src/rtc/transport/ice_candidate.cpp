#include "rtc/transport/ice_candidate.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace rtc {
namespace {

constexpr std::string_view kAttributePrefix = "a=";
constexpr std::string_view kCandidatePrefix = "candidate:";

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

Error malformed(std::string_view value, std::string reason) {
  return Error::named("IceCandidateMalformed",
                      {{"candidate", quote(value)}, {"reason", quote(reason)}});
}

}  // namespace

Result<ScreenedCandidate> screen_remote_candidate(std::string_view value) {
  std::string_view body = trim(value);
  if (body.starts_with(kAttributePrefix)) body.remove_prefix(kAttributePrefix.size());
  if (body.starts_with(kCandidatePrefix)) body.remove_prefix(kCandidatePrefix.size());

  // foundation component transport priority address port "typ" type [extensions...]
  const auto fields = split_blanks(body);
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
    // libnice splits on single blanks, so the line is rebuilt with exactly one between fields.
    out.sdp_line = std::string(kAttributePrefix) + std::string(kCandidatePrefix);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) out.sdp_line += ' ';
      out.sdp_line += fields[i];
    }
  }
  return out;
}

std::string candidate_value_from_sdp_line(std::string_view line) {
  std::string_view body = trim(line);
  if (body.starts_with(kAttributePrefix)) body.remove_prefix(kAttributePrefix.size());
  if (body.starts_with(kCandidatePrefix)) body.remove_prefix(kCandidatePrefix.size());
  return std::string(body);
}

}  // namespace rtc
