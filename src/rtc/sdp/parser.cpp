#include <algorithm>
#include <string>

#include "rtc/base/ice_credential.hpp"
#include "rtc/base/text.hpp"
#include "rtc/sdp/attribute_codec.hpp"
#include "rtc/sdp/description.hpp"
#include "rtc/sdp/line_reader.hpp"

namespace rtc::sdp {

namespace {

using detail::Line;
using detail::Parsed;

// Enough of a bad line to recognise it without flooding a log with hostile input.
constexpr std::size_t kQuotedLineLimit = 120;
// Session-level values are copied into every section, so hostile text could multiply a long one
// many times over. Real values are short (RFC 8839 caps ICE credentials at 256 characters) and
// real descriptions hold a handful of sections.
// Our answer repeats our candidates in every section, and must still be within the candidate
// limit below when it is read back: 32 sections leave room for 31 candidates each.
constexpr std::size_t kMaxSections = 32;
constexpr std::size_t kMaxSharedValue = 256;
constexpr std::size_t kMaxSharedOptions = 16;
// Every candidate becomes work for the ICE agent. A real description holds tens (each address
// of each interface, host, server-reflexive and relay, UDP and TCP); a thousand is far above
// that and still cheap to hold.
constexpr std::size_t kMaxCandidates = 1000;
// An answer looks up each offered format among the section's rtpmap lines. RTP has 128 payload
// types and other protocols list a few formats; real m= lines list up to a few dozen.
constexpr std::size_t kMaxFormats = 256;

rtc::Error parse_error(std::size_t line, std::string_view reason, std::string_view text) {
  return rtc::Error::named(rtc::ErrorCode::SdpParse, {{"line", std::to_string(line)},
                                                      {"reason", rtc::quote(reason)},
                                                      {"text", rtc::quote(text.substr(0, kQuotedLineLimit))}});
}

// An "a=" line split at its first colon.
Attribute split_attribute(std::string_view value) {
  Attribute a;
  const auto colon = value.find(':');
  a.name = value.substr(0, colon);
  if (colon != std::string_view::npos) {
    a.value = value.substr(colon + 1);
    a.has_value = true;
  }
  return a;
}

// Session-level values found so far that are not fields of SessionDescription but still apply
// to every section without its own.
struct SessionDefaults {
  std::optional<std::string> connection;
  bool end_of_candidates = false;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : reader_(text) {}

  rtc::Result<SessionDescription> run() {
    auto first = reader_.next();
    if (!first) return rtc::fail(parse_error(reader_.last_number(), "empty description", ""));
    if (first->text != "v=0") {
      return rtc::fail(parse_error(first->number, "the first line must be v=0", first->text));
    }
    bool have_origin = false;
    while (auto line = reader_.next()) {
      line_ = *line;
      if (line_.text.size() < 2 || line_.text[1] != '=' || !is_letter(line_.text[0])) {
        return fail("not a <type>=<value> line");
      }
      const char type = line_.text[0];
      const std::string_view value = line_.text.substr(2);
      rtc::Status done;
      if (type == 'm') {
        if (!have_origin) return fail("m= before the o= line");
        done = media_line(value);
      } else if (type == 'o') {
        if (have_origin) return fail("second o= line");
        have_origin = true;
        done = origin_line(value);
      } else if (type == 'a') {
        done = in_media_ ? media_attribute(value) : session_attribute(value);
      } else if (type == 'c') {
        done = connection_line(value);
      } else if (type == 's' && !in_media_) {
        out_.session_name = text::trim(value);
      }
      // Other line types (b=, t=, r=, z=, k=, i=, u=, e=, p=, ...) carry nothing we model.
      if (!done) return rtc::fail(std::move(done.error()));
    }
    if (!have_origin) return rtc::fail(parse_error(reader_.last_number(), "no o= line", ""));
    normalize();
    return std::move(out_);
  }

 private:
  static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  std::unexpected<rtc::Error> fail(std::string_view reason) const {
    return rtc::fail(parse_error(line_.number, reason, line_.text));
  }

  template <class T>
  rtc::Status append(Parsed<T> parsed, std::vector<T>& into) const {
    if (!parsed) return fail(parsed.error());
    into.push_back(std::move(*parsed));
    return {};
  }

  // A value that may appear once: the first is modelled, a repeat is kept as found.
  template <class T>
  rtc::Status once(Parsed<T> parsed, std::optional<T>& slot, const Attribute& raw,
                   std::vector<Attribute>& other) const {
    if (!parsed) return fail(parsed.error());
    if (slot) {
      other.push_back(raw);
    } else {
      slot = std::move(*parsed);
    }
    return {};
  }

  static Parsed<std::string> non_empty(std::string_view name, std::string_view value) {
    value = text::trim(value);
    if (value.empty()) return std::unexpected("a=" + std::string(name) + " with an empty value");
    return std::string(value);
  }

  // A value that lists of such values (a=group:BUNDLE 0 1) separate by blanks.
  static Parsed<std::string> token(std::string_view name, std::string_view value) {
    auto v = non_empty(name, value);
    if (v && std::any_of(v->begin(), v->end(), text::is_blank)) {
      return std::unexpected("a=" + std::string(name) + " with a blank inside");
    }
    return v;
  }

  // ICE credentials in their own grammar, at either level.
  static Parsed<std::string> credential(IceCredentialKind kind, std::string_view value) {
    value = text::trim(value);
    if (auto problem = ice_credential_problem(kind, value)) return std::unexpected(std::move(*problem));
    return std::string(value);
  }

  static Parsed<std::string> shared(Parsed<std::string> value) {
    if (value && value->size() > kMaxSharedValue) return std::unexpected("session-level value too long");
    return value;
  }

  static void append_tokens(std::string_view value, std::vector<std::string>& into) {
    for (const auto token : text::split_blanks(value)) into.emplace_back(token);
  }

  rtc::Status origin_line(std::string_view value) {
    const auto tokens = text::split_blanks(value);
    if (tokens.size() != 6) return fail("o= needs 6 fields");
    const auto id = text::parse_unsigned<uint64_t>(tokens[1]);
    const auto version = text::parse_unsigned<uint64_t>(tokens[2]);
    if (!id || !version) return fail("o= session id or version is not a 64-bit number");
    out_.origin_username = tokens[0];
    out_.session_id = *id;
    out_.session_version = *version;
    out_.origin_address_type = tokens[4];
    out_.origin_address = tokens[5];
    return {};
  }

  rtc::Status connection_line(std::string_view value) {
    value = text::trim(value);
    if (value.empty()) return fail("empty c= line");
    if (!in_media_ && value.size() > kMaxSharedValue) return fail("session-level c= line too long");
    // Several c= lines only occur for multicast layers; the first one is the address to use.
    if (in_media_) {
      if (!explicit_connections_.back()) out_.media.back().connection = value;
      explicit_connections_.back() = true;
    } else if (!defaults_.connection) {
      defaults_.connection = std::string(value);
    }
    return {};
  }

  rtc::Status media_line(std::string_view value) {
    const auto tokens = text::split_blanks(value);
    if (tokens.size() < 3) return fail("m= needs a media, a port and a protocol");
    if (tokens.size() - 3 > kMaxFormats) return fail("too many formats in the m= line");
    if (out_.media.size() == kMaxSections) {
      return fail("too many m= sections: the limit is " + std::to_string(kMaxSections));
    }
    MediaSection m;
    m.kind = tokens[0];
    std::string_view port = tokens[1];
    if (const auto slash = port.find('/'); slash != std::string_view::npos) {
      const auto count = text::parse_unsigned<uint16_t>(port.substr(slash + 1));
      if (!count || *count == 0) return fail("m= port count is not 1..65535");
      m.port_count = *count;
      port = port.substr(0, slash);
    }
    const auto number = text::parse_unsigned<uint16_t>(port);
    if (!number) return fail("m= port is not 0..65535");
    m.port = *number;
    m.protocol = tokens[2];
    for (std::size_t i = 3; i < tokens.size(); ++i) m.formats.emplace_back(tokens[i]);
    out_.media.push_back(std::move(m));
    explicit_connections_.push_back(false);
    in_media_ = true;
    return {};
  }

  rtc::Status session_attribute(std::string_view line_value) {
    const Attribute a = split_attribute(line_value);
    auto& s = out_;
    const std::string_view name = a.name;
    const std::string_view value = a.value;
    if (name.empty()) return fail("attribute without a name");
    if (name == "candidate") return {};  // not a session-level attribute; some stacks still write it
    if (!a.has_value) {
      if (name == "ice-lite") {
        s.ice_lite = true;
      } else if (name == "end-of-candidates") {
        defaults_.end_of_candidates = true;
      } else if (const auto d = direction_from_name(name)) {
        return once(Parsed<Direction>(*d), s.direction, a, s.other);
      } else if (is_valued(name)) {
        return fail("a=" + std::string(name) + " needs a value");
      } else {
        s.other.push_back(a);
      }
      return {};
    }
    if (name == "group") return append(detail::parse_group(value), s.groups);
    if (name == "ice-ufrag") return once(credential(IceCredentialKind::Ufrag, value), s.ice_ufrag, a, s.other);
    if (name == "ice-pwd") return once(credential(IceCredentialKind::Pwd, value), s.ice_pwd, a, s.other);
    if (name == "setup") return once(shared(non_empty(name, value)), s.setup, a, s.other);
    if (name == "fingerprint") {
      if (s.fingerprints.size() == kMaxSharedOptions) return fail("too many session-level fingerprints");
      return append(detail::parse_fingerprint(value), s.fingerprints);
    }
    if (name == "ice-options") {
      append_tokens(value, s.ice_options);
      if (s.ice_options.size() > kMaxSharedOptions) return fail("too many session-level ice-options");
      for (const auto& o : s.ice_options) {
        if (o.size() > kMaxSharedValue) return fail("session-level ice-option too long");
      }
      return {};
    }
    // Only WMS is modelled; any other msid semantics is kept as found.
    if (const auto [semantic, ids] = text::split_head(value); name == "msid-semantic" && semantic == "WMS") {
      append_tokens(ids, s.msid_semantics);
      return {};
    }
    s.other.push_back(a);
    return {};
  }

  rtc::Status media_attribute(std::string_view line_value) {
    const Attribute a = split_attribute(line_value);
    auto& m = out_.media.back();
    const std::string_view name = a.name;
    const std::string_view value = a.value;
    if (name.empty()) return fail("attribute without a name");
    if (!a.has_value) {
      if (name == "rtcp-mux") {
        m.rtcp_mux = true;
      } else if (name == "rtcp-rsize") {
        m.rtcp_rsize = true;
      } else if (name == "end-of-candidates") {
        m.end_of_candidates = true;
      } else if (name == "ice-lite") {
        m.ice_lite = true;
      } else if (const auto d = direction_from_name(name)) {
        return once(Parsed<Direction>(*d), m.direction, a, m.other);
      } else if (is_valued(name)) {
        return fail("a=" + std::string(name) + " needs a value");
      } else {
        m.other.push_back(a);
      }
      return {};
    }
    if (name == "candidate") {
      if (++candidates_ > kMaxCandidates) return fail("too many candidates");
      return append(rtc::detail::parse_candidate(value), m.candidates);
    }
    if (name == "rtpmap") return append(detail::parse_rtpmap(value), m.rtpmaps);
    if (name == "fmtp") return append(detail::parse_fmtp(value), m.fmtps);
    if (name == "rtcp-fb") return append(detail::parse_rtcp_fb(value), m.rtcp_fbs);
    if (name == "extmap") return append(detail::parse_extmap(value), m.extmaps);
    if (name == "msid") return append(detail::parse_msid(value), m.msids);
    if (name == "ssrc") return append(detail::parse_ssrc(value), m.ssrcs);
    if (name == "ssrc-group") return append(detail::parse_ssrc_group(value), m.ssrc_groups);
    if (name == "mid") return once(token(name, value), m.mid, a, m.other);
    if (name == "ice-ufrag") return once(credential(IceCredentialKind::Ufrag, value), m.ice_ufrag, a, m.other);
    if (name == "ice-pwd") return once(credential(IceCredentialKind::Pwd, value), m.ice_pwd, a, m.other);
    if (name == "setup") return once(non_empty(name, value), m.setup, a, m.other);
    if (name == "fingerprint") return append(detail::parse_fingerprint(value), m.fingerprints);
    if (name == "ice-options") {
      append_tokens(value, m.ice_options);
      return {};
    }
    m.other.push_back(a);
    return {};
  }

  // Attributes this parser reads a value from; without one they are malformed, not unknown.
  static bool is_valued(std::string_view name) {
    static constexpr std::string_view kValued[] = {"candidate", "rtpmap",  "fmtp",       "rtcp-fb",    "extmap",
                                                   "msid",      "ssrc",    "ssrc-group", "mid",        "group",
                                                   "ice-ufrag", "ice-pwd", "setup",      "fingerprint"};
    return std::find(std::begin(kValued), std::end(kValued), name) != std::end(kValued);
  }

  void normalize() {
    if (out_.session_name.empty()) out_.session_name = "-";
    std::stable_partition(out_.other.begin(), out_.other.end(),
                          [](const Attribute& a) { return a.name == "extmap-allow-mixed"; });
    for (std::size_t i = 0; i < out_.media.size(); ++i) {
      auto& m = out_.media[i];
      inherit(m, explicit_connections_[i]);
      order_by_format(m);
      std::stable_partition(m.other.begin(), m.other.end(), [](const Attribute& a) { return a.name == "rtcp"; });
    }
  }

  void inherit(MediaSection& m, bool own_connection) const {
    const auto& s = out_;
    if (!m.ice_ufrag) m.ice_ufrag = s.ice_ufrag;
    if (!m.ice_pwd) m.ice_pwd = s.ice_pwd;
    if (m.ice_options.empty()) m.ice_options = s.ice_options;
    if (m.fingerprints.empty()) m.fingerprints = s.fingerprints;
    if (!m.setup) m.setup = s.setup;
    if (!m.direction) m.direction = s.direction;
    m.ice_lite = m.ice_lite || s.ice_lite;
    m.end_of_candidates = m.end_of_candidates || defaults_.end_of_candidates;
    if (defaults_.connection && !own_connection) m.connection = *defaults_.connection;
  }

  static void order_by_format(MediaSection& m) {
    const detail::FormatSlots slots(m.formats);
    const auto by_slot = [&](const auto& a, const auto& b) { return slot(slots, a) < slot(slots, b); };
    std::stable_sort(m.rtpmaps.begin(), m.rtpmaps.end(), by_slot);
    std::stable_sort(m.fmtps.begin(), m.fmtps.end(), by_slot);
    std::stable_sort(m.rtcp_fbs.begin(), m.rtcp_fbs.end(), by_slot);
  }
  static std::size_t slot(const detail::FormatSlots& s, const RtpMap& r) { return s.of(r.payload_type); }
  static std::size_t slot(const detail::FormatSlots& s, const Fmtp& f) { return s.of(f.payload_type); }
  static std::size_t slot(const detail::FormatSlots& s, const RtcpFb& f) { return s.of(f); }

  detail::LineReader reader_;
  Line line_;
  SessionDescription out_;
  SessionDefaults defaults_;
  bool in_media_ = false;
  std::size_t candidates_ = 0;              // in every section so far
  std::vector<bool> explicit_connections_;  // per section: it had its own c= line
};

}  // namespace

rtc::Result<SessionDescription> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace rtc::sdp
