#pragma once
// A session description (RFC 8866) with the JSEP attribute set (RFC 8829), one MediaSection per
// m= line. A model only: it says what a peer wrote, it decides nothing.
//
// parse() gives a normal form that write() reproduces, so parse(write(d)) == d for any d that
// came from parse() or is built in that form:
//  - rtpmap, rtcp-fb and fmtp lists are ordered by the payload type's place in the m= line
//    (lines for payload types it lacks, and rtcp-fb "*", last), keeping their order otherwise;
//  - a=rtcp in a section's `other`, and a=extmap-allow-mixed in the session's, come first;
//  - session-level ICE, DTLS, direction, c= and end-of-candidates values are copied into every
//    section that lacks its own;
//  - an attribute that may appear once is modelled from its first line; a repeated direction or
//    valued attribute is kept in `other`, a repeated flag (a=rtcp-mux) is dropped, and repeated
//    a=ice-options lines add up;
//  - every a=fingerprint line is kept, in order: a peer may offer several hashes (RFC 8122).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/base/candidate.hpp"
#include "rtc/base/error.hpp"
#include "rtc/sdp/attributes.hpp"

namespace rtc::sdp {

struct MediaSection {
  std::string kind;  // "audio", "video", "application", ...
  uint16_t port = 9;
  uint16_t port_count = 0;           // 0: none written ("m=audio 9/2 ..." has 2)
  std::string protocol;              // "UDP/TLS/RTP/SAVPF"
  std::vector<std::string> formats;  // m= line fmt list verbatim ("111", "webrtc-datachannel")
  std::string connection = "IN IP4 0.0.0.0";
  std::optional<std::string> mid;
  std::optional<std::string> ice_ufrag, ice_pwd;
  std::vector<std::string> ice_options;
  bool ice_lite = false;
  std::vector<Fingerprint> fingerprints;
  std::optional<std::string> setup;    // actpass/active/passive
  std::optional<Direction> direction;  // absent means sendrecv
  bool rtcp_mux = false;
  bool rtcp_rsize = false;
  std::vector<RtpMap> rtpmaps;
  std::vector<Fmtp> fmtps;
  std::vector<RtcpFb> rtcp_fbs;
  std::vector<Extmap> extmaps;
  std::vector<Msid> msids;
  std::vector<Ssrc> ssrcs;
  std::vector<std::pair<std::string, std::vector<uint32_t>>> ssrc_groups;
  std::vector<Candidate> candidates;
  bool end_of_candidates = false;
  std::vector<Attribute> other;  // every attribute not modelled above, in order

  bool rejected() const { return port == 0; }
  Direction effective_direction() const;

  bool operator==(const MediaSection&) const = default;
};

struct SessionDescription {
  // o= line
  std::string origin_username = "-";
  uint64_t session_id = 0;
  uint64_t session_version = 0;
  std::string origin_address = "127.0.0.1";
  std::string origin_address_type = "IP4";  // "IP6" for an IPv6 origin address
  std::string session_name = "-";
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // a=group:BUNDLE 0 1
  std::vector<std::string> msid_semantics;  // ids after "a=msid-semantic: WMS" ("*" or stream ids)
  // Session-level values a peer may put there instead of in each section. parse() copies each
  // into every media section that lacks it, so users only look at sections.
  std::optional<std::string> ice_ufrag, ice_pwd;
  std::vector<Fingerprint> fingerprints;
  std::optional<std::string> setup;
  bool ice_lite = false;
  std::vector<std::string> ice_options;
  std::optional<Direction> direction;
  std::vector<Attribute> other;
  std::vector<MediaSection> media;

  bool operator==(const SessionDescription&) const = default;
};

// Reads SDP text; LF or CRLF line ends, trailing blanks ignored. A malformed line gives
// SdpParse { line, reason, text }.
rtc::Result<SessionDescription> parse(std::string_view text);

// Writes SDP text in one canonical order that browsers accept, CRLF after every line.
std::string write(const SessionDescription& description);

}  // namespace rtc::sdp
