#pragma once
// The SDP attributes the WebRTC layer reads and writes, as plain values. Each knows nothing of
// lines or positions; the parser and writer do the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtc::sdp {

// a=fingerprint (RFC 8122). parse() lower-cases the algorithm and upper-cases the hex, so a
// certificate digest can be compared with ==.
struct Fingerprint {
  std::string algorithm;  // "sha-256"
  std::string value;      // "AB:CD:..."
  bool operator==(const Fingerprint&) const = default;
};

// a=rtpmap:<pt> <encoding>/<clock rate>[/<channels>]
struct RtpMap {
  uint8_t payload_type = 0;
  std::string encoding;
  uint32_t clock_rate = 0;
  uint16_t channels = 1;
  // A channel count of 1 is only written when the peer spelled it out ("PCMU/8000/1"); any other
  // count is always written. Set by the parser, rarely needed by hand.
  bool explicit_mono = false;
  bool operator==(const RtpMap&) const = default;
};

// a=fmtp:<pt> <parameters>, parameters verbatim ("minptime=10;useinbandfec=1").
struct Fmtp {
  uint8_t payload_type = 0;
  std::string parameters;
  bool operator==(const Fmtp&) const = default;
};

// a=rtcp-fb:<pt or *> <type>[ <parameter>] (RFC 4585). For "*", wildcard is set and the payload
// type is 0.
struct RtcpFb {
  uint8_t payload_type_or_wildcard = 0;
  bool wildcard = false;
  std::string type;       // "nack", "ccm", "transport-cc", "goog-remb"
  std::string parameter;  // "pli", "fir" or empty
  bool operator==(const RtcpFb&) const = default;
};

// a=extmap:<id>[/<direction>] <uri>[ <attributes>] (RFC 8285).
struct Extmap {
  uint16_t id = 0;
  std::string direction;  // empty, or sendrecv/sendonly/recvonly/inactive
  std::string uri;
  std::string attributes;  // verbatim, usually empty
  bool operator==(const Extmap&) const = default;
};

// a=ssrc:<ssrc> <attribute>[:<value>] (RFC 5576); the value may hold blanks ("msid:s t").
struct Ssrc {
  uint32_t ssrc = 0;
  std::string attribute;
  std::string value;
  bool operator==(const Ssrc&) const = default;
};

// a=msid:<stream id>[ <track id>] (RFC 8830).
struct Msid {
  std::string stream_id;
  std::string track_id;
  bool operator==(const Msid&) const = default;
};

// Any attribute the model does not know, kept as found: a=<name>[:<value>].
struct Attribute {
  std::string name;
  std::string value;
  bool has_value = false;
  bool operator==(const Attribute&) const = default;
};

enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

// "sendrecv", "sendonly", "recvonly", "inactive".
std::string to_string(Direction direction);
// The direction an attribute name stands for, if it is one.
std::optional<Direction> direction_from_name(std::string_view name);

}  // namespace rtc::sdp
