#pragma once
// Screening of a remote ICE candidate before it reaches the agent: this stack speaks UDP only,
// on one component (rtcp-mux), and does not resolve mDNS (.local) host names.
#include "rtc/base/error.hpp"

#include <string>
#include <string_view>

namespace rtc {

enum class CandidateVerdict { Use, SkipTcp, SkipMdns, SkipOtherComponent };

struct ScreenedCandidate {
  CandidateVerdict verdict = CandidateVerdict::Use;
  std::string sdp_line;  // "a=candidate:..." as libnice reads it; set when verdict is Use
};

// Accepts the candidate attribute value with or without a leading "a=" / "candidate:" and with
// surrounding blanks. Fails when the value lacks the fields every candidate has.
Result<ScreenedCandidate> screen_remote_candidate(std::string_view value);

// "a=candidate:1 1 UDP ..." -> "1 1 UDP ..." (also drops a line end).
std::string candidate_value_from_sdp_line(std::string_view line);

}  // namespace rtc
