#pragma once
// Reading and writing the value part of each modelled attribute ("111 opus/48000/2" for
// a=rtpmap). A parse failure is the reason alone; the parser adds the line it came from.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/sdp/attributes.hpp"

namespace rtc::sdp::detail {

template <class T>
using Parsed = std::expected<T, std::string>;

Parsed<Fingerprint> parse_fingerprint(std::string_view value);
Parsed<RtpMap> parse_rtpmap(std::string_view value);
Parsed<Fmtp> parse_fmtp(std::string_view value);
Parsed<RtcpFb> parse_rtcp_fb(std::string_view value);
Parsed<Extmap> parse_extmap(std::string_view value);
Parsed<Ssrc> parse_ssrc(std::string_view value);
Parsed<std::pair<std::string, std::vector<uint32_t>>> parse_ssrc_group(std::string_view value);
Parsed<Msid> parse_msid(std::string_view value);
Parsed<std::pair<std::string, std::vector<std::string>>> parse_group(std::string_view value);

std::string format(const Fingerprint& f);
std::string format(const RtpMap& r);
std::string format(const Fmtp& f);
std::string format(const RtcpFb& r);
std::string format(const Extmap& e);
std::string format(const Ssrc& s);
std::string format_ssrc_group(const std::pair<std::string, std::vector<uint32_t>>& group);
std::string format(const Msid& m);
std::string format_group(const std::pair<std::string, std::vector<std::string>>& group);

// Where the lines of a payload type go: the index of its first entry in the m= line's format
// list, or end() when it has none (and for rtcp-fb "*"). The writer groups by it and the parser
// sorts by it, so writing and reading back keeps every list in the same order.
class FormatSlots {
 public:
  explicit FormatSlots(const std::vector<std::string>& formats);
  std::size_t of(uint8_t payload_type) const;
  std::size_t of(const RtcpFb& fb) const;
  std::size_t end() const { return end_; }
  // The slots some payload type occupies, ascending (at most 128, whatever the m= line holds).
  const std::vector<std::size_t>& used() const { return used_; }

 private:
  std::array<std::size_t, 128> slot_;
  std::vector<std::size_t> used_;
  std::size_t end_;
};

}  // namespace rtc::sdp::detail
