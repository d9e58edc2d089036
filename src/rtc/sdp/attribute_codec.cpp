#include "rtc/sdp/attribute_codec.hpp"

#include "rtc/base/text.hpp"

namespace rtc::sdp::detail {

namespace {

using R = std::unexpected<std::string>;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 8122: 2UHEX *(":" 2UHEX); lower case is accepted because some peers write it. No hash in
// its registry is longer than sha-512's 64 bytes.
bool is_fingerprint_hex(std::string_view v) {
  if (v.size() % 3 != 2 || v.size() > 64 * 3 - 1) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i % 3 == 2 ? v[i] != ':' : !is_hex(v[i])) return false;
  }
  return true;
}

}  // namespace

Parsed<Fingerprint> parse_fingerprint(std::string_view value) {
  const auto tokens = text::split_blanks(value);
  if (tokens.size() != 2) return R("fingerprint needs an algorithm and a value");
  if (!is_fingerprint_hex(tokens[1])) return R("fingerprint value is not colon-separated hex pairs");
  return Fingerprint{text::to_lower(tokens[0]), text::to_upper(tokens[1])};
}

Parsed<RtpMap> parse_rtpmap(std::string_view value) {
  const auto [pt_text, rest] = text::split_head(value);
  const auto pt = text::parse_payload_type(pt_text);
  if (!pt) return R("rtpmap payload type is not 0..127");
  if (rest.empty() || text::split_blanks(rest).size() != 1) {
    return R("rtpmap needs <encoding>/<clock rate>[/<channels>]");
  }
  RtpMap map;
  map.payload_type = *pt;
  const auto slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return R("rtpmap needs <encoding>/<clock rate>");
  map.encoding = rest.substr(0, slash);
  std::string_view clock = rest.substr(slash + 1);
  std::string_view channels;
  if (const auto second = clock.find('/'); second != std::string_view::npos) {
    channels = clock.substr(second + 1);
    clock = clock.substr(0, second);
    const auto count = text::parse_unsigned<uint16_t>(channels);
    if (!count || *count == 0) return R("rtpmap channel count is not 1..65535");
    map.channels = *count;
    map.explicit_mono = *count == 1;
  }
  const auto rate = text::parse_unsigned<uint32_t>(clock);
  if (!rate || *rate == 0) return R("rtpmap clock rate is not a positive 32-bit number");
  map.clock_rate = *rate;
  return map;
}

Parsed<Fmtp> parse_fmtp(std::string_view value) {
  const auto [pt_text, rest] = text::split_head(value);
  const auto pt = text::parse_payload_type(pt_text);
  if (!pt) return R("fmtp payload type is not 0..127");
  return Fmtp{*pt, std::string(rest)};
}

Parsed<RtcpFb> parse_rtcp_fb(std::string_view value) {
  const auto [pt_text, rest] = text::split_head(value);
  RtcpFb fb;
  if (pt_text == "*") {
    fb.wildcard = true;
  } else {
    const auto pt = text::parse_payload_type(pt_text);
    if (!pt) return R("rtcp-fb payload type is neither 0..127 nor *");
    fb.payload_type_or_wildcard = *pt;
  }
  const auto [type, parameter] = text::split_head(rest);
  if (type.empty()) return R("rtcp-fb without a feedback type");
  fb.type = type;
  fb.parameter = parameter;
  return fb;
}

Parsed<Extmap> parse_extmap(std::string_view value) {
  const auto [id_text, rest] = text::split_head(value);
  Extmap e;
  std::string_view number = id_text;
  if (const auto slash = id_text.find('/'); slash != std::string_view::npos) {
    number = id_text.substr(0, slash);
    e.direction = id_text.substr(slash + 1);
    if (!direction_from_name(e.direction)) return R("extmap direction is not a known direction");
  }
  // RFC 8285: 1-14 one-byte, up to 255 two-byte, 4096-4351 only to offer a remapping.
  const auto id = text::parse_unsigned<uint16_t>(number);
  if (!id || *id == 0 || (*id > 255 && (*id < 4096 || *id > 4351))) {
    return R("extmap id is not 1..255 or 4096..4351");
  }
  e.id = *id;
  const auto [uri, attributes] = text::split_head(rest);
  if (uri.empty()) return R("extmap without a URI");
  e.uri = uri;
  e.attributes = attributes;
  return e;
}

Parsed<Ssrc> parse_ssrc(std::string_view value) {
  const auto [id_text, rest] = text::split_head(value);
  const auto id = text::parse_unsigned<uint32_t>(id_text);
  if (!id) return R("ssrc is not a 32-bit number");
  Ssrc s;
  s.ssrc = *id;
  const auto colon = rest.find(':');
  // What ends the name would end the written line when the value is empty, where the reader trims
  // blanks and carriage returns.
  std::string_view name = rest.substr(0, colon);
  while (!name.empty() && (text::is_blank(name.back()) || name.back() == '\r')) name.remove_suffix(1);
  s.attribute = name;
  if (colon != std::string_view::npos) s.value = rest.substr(colon + 1);
  return s;
}

Parsed<std::pair<std::string, std::vector<uint32_t>>> parse_ssrc_group(std::string_view value) {
  const auto tokens = text::split_blanks(value);
  if (tokens.empty()) return R("ssrc-group without semantics");
  std::pair<std::string, std::vector<uint32_t>> group{std::string(tokens[0]), {}};
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const auto id = text::parse_unsigned<uint32_t>(tokens[i]);
    if (!id) return R("ssrc-group member is not a 32-bit number");
    group.second.push_back(*id);
  }
  return group;
}

Parsed<Msid> parse_msid(std::string_view value) {
  const auto [stream, track] = text::split_head(value);
  if (stream.empty()) return R("msid without a stream id");
  return Msid{std::string(stream), std::string(track)};
}

Parsed<std::pair<std::string, std::vector<std::string>>> parse_group(std::string_view value) {
  const auto tokens = text::split_blanks(value);
  if (tokens.empty()) return R("group without semantics");
  std::pair<std::string, std::vector<std::string>> group{std::string(tokens[0]), {}};
  for (std::size_t i = 1; i < tokens.size(); ++i) group.second.emplace_back(tokens[i]);
  return group;
}

std::string format(const Fingerprint& f) { return f.algorithm + ' ' + f.value; }

std::string format(const RtpMap& r) {
  std::string out = std::to_string(r.payload_type) + ' ' + r.encoding + '/' + std::to_string(r.clock_rate);
  if (r.channels != 1 || r.explicit_mono) out += '/' + std::to_string(r.channels);
  return out;
}

std::string format(const Fmtp& f) {
  std::string out = std::to_string(f.payload_type);
  if (!f.parameters.empty()) out += ' ' + f.parameters;
  return out;
}

std::string format(const RtcpFb& r) {
  std::string out = r.wildcard ? std::string("*") : std::to_string(r.payload_type_or_wildcard);
  out += ' ' + r.type;
  if (!r.parameter.empty()) out += ' ' + r.parameter;
  return out;
}

std::string format(const Extmap& e) {
  std::string out = std::to_string(e.id);
  if (!e.direction.empty()) out += '/' + e.direction;
  out += ' ' + e.uri;
  if (!e.attributes.empty()) out += ' ' + e.attributes;
  return out;
}

std::string format(const Ssrc& s) {
  std::string out = std::to_string(s.ssrc);
  if (!s.attribute.empty() || !s.value.empty()) out += ' ' + s.attribute;
  if (!s.value.empty()) out += ':' + s.value;
  return out;
}

std::string format_ssrc_group(const std::pair<std::string, std::vector<uint32_t>>& group) {
  std::string out = group.first;
  for (const auto id : group.second) out += ' ' + std::to_string(id);
  return out;
}

std::string format(const Msid& m) {
  std::string out = m.stream_id;
  if (!m.track_id.empty()) out += ' ' + m.track_id;
  return out;
}

std::string format_group(const std::pair<std::string, std::vector<std::string>>& group) {
  std::string out = group.first;
  for (const auto& tag : group.second) out += ' ' + tag;
  return out;
}

FormatSlots::FormatSlots(const std::vector<std::string>& formats) : end_(formats.size()) {
  slot_.fill(end_);
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const auto pt = text::parse_payload_type(formats[i]);
    if (pt && slot_[*pt] == end_) {
      slot_[*pt] = i;
      used_.push_back(i);
    }
  }
}

std::size_t FormatSlots::of(uint8_t payload_type) const {
  return payload_type < slot_.size() ? slot_[payload_type] : end_;
}

std::size_t FormatSlots::of(const RtcpFb& fb) const { return fb.wildcard ? end_ : of(fb.payload_type_or_wildcard); }

}  // namespace rtc::sdp::detail
