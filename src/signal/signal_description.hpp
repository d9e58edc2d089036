#pragma once
// A session description as the signal files carry it: the W3C RTCSessionDescription fields.
#include <array>
#include <string>
#include <string_view>

namespace norvale {

struct SignalDescription {
  std::string type;  // one of kSdpTypeNames
  std::string sdp;   // CRLF-separated SDP lines, candidates included

  bool operator==(const SignalDescription&) const = default;
};

// The RTCSdpType names, spelled as files carry them.
inline constexpr std::array<std::string_view, 5> kSdpTypeNames = {"Unspecified", "offer", "pranswer", "answer",
                                                                  "rollback"};

}  // namespace norvale
