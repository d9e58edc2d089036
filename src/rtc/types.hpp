#pragma once
// The W3C-shaped records and enumerations of the peer-connection API.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc {

// RTCSdpType, with the extra leading value a description has before it is typed.
enum class SdpType { Unspecified, Offer, Pranswer, Answer, Rollback };
std::string_view to_string(SdpType type);  // "Unspecified", "offer", ...
std::optional<SdpType> sdp_type_from_string(std::string_view name);

// RTCSessionDescription: the type and the SDP text (CRLF line ends).
struct SessionDescription {
  SdpType type = SdpType::Unspecified;
  std::string sdp;
};

enum class SignalingState {
  Unspecified,
  Stable,
  HaveLocalOffer,
  HaveRemoteOffer,
  HaveLocalPranswer,
  HaveRemotePranswer,
  Closed
};
enum class IceConnectionState { Unspecified, New, Checking, Connected, Completed, Disconnected, Failed, Closed };
enum class IceGatheringState { Unspecified, New, Gathering, Complete };
enum class PeerConnectionState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };
enum class RtpTransceiverDirection { Unspecified, Sendrecv, Sendonly, Recvonly, Inactive };

std::string_view to_string(SignalingState);
std::string_view to_string(IceConnectionState);
std::string_view to_string(IceGatheringState);
std::string_view to_string(PeerConnectionState);

// RTCIceServer and RTCConfiguration: only what this stack uses.
struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};
struct Configuration {
  std::vector<IceServer> ice_servers;
};

// RTCIceCandidateInit as the stack reports its local candidates.
struct IceCandidate {
  std::string candidate;  // "candidate:..." attribute value
  std::string sdp_mid;
  uint16_t sdp_mline_index = 0;
};

// RTCPeerConnectionIceErrorEvent.
struct IceCandidateError {
  std::string address;
  uint16_t port = 0;
  std::string url;
  uint16_t error_code = 0;
  std::string error_text;
};

}  // namespace rtc
