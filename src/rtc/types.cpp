#include "rtc/types.hpp"

#include <array>

namespace rtc {

namespace {
constexpr std::array<std::string_view, 5> kSdpTypeNames = {"Unspecified", "offer", "pranswer", "answer", "rollback"};
}

std::string_view to_string(SdpType type) { return kSdpTypeNames[static_cast<std::size_t>(type)]; }

std::optional<SdpType> sdp_type_from_string(std::string_view name) {
  for (std::size_t i = 0; i < kSdpTypeNames.size(); ++i) {
    if (kSdpTypeNames[i] == name) return static_cast<SdpType>(i);
  }
  return std::nullopt;
}

std::string_view to_string(SignalingState s) {
  constexpr std::array<std::string_view, 7> names = {
      "Unspecified",        "Stable", "HaveLocalOffer", "HaveRemoteOffer", "HaveLocalPranswer",
      "HaveRemotePranswer", "Closed"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view to_string(IceConnectionState s) {
  constexpr std::array<std::string_view, 8> names = {"Unspecified", "New",          "Checking", "Connected",
                                                     "Completed",   "Disconnected", "Failed",   "Closed"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view to_string(IceGatheringState s) {
  constexpr std::array<std::string_view, 4> names = {"Unspecified", "New", "Gathering", "Complete"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view to_string(PeerConnectionState s) {
  constexpr std::array<std::string_view, 7> names = {"Unspecified",  "New",    "Connecting", "Connected",
                                                     "Disconnected", "Failed", "Closed"};
  return names[static_cast<std::size_t>(s)];
}

}  // namespace rtc
