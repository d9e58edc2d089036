#include <string>

#include "rtc/sdp/attribute_codec.hpp"
#include "rtc/sdp/description.hpp"

namespace rtc::sdp {

namespace {

// Appends lines, each ended by CRLF.
class Lines {
 public:
  void line(std::string_view text) {
    out_ += text;
    out_ += "\r\n";
  }
  void attribute(std::string_view name) { line("a=" + std::string(name)); }
  void attribute(std::string_view name, std::string_view value) {
    line("a=" + std::string(name) + ':' + std::string(value));
  }
  void attribute(const Attribute& a) {
    if (a.has_value) {
      attribute(a.name, a.value);
    } else {
      attribute(a.name);
    }
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The ICE and DTLS attributes shared by the session and section levels, in browser order.
void write_transport(Lines& out, const std::optional<std::string>& ufrag, const std::optional<std::string>& pwd,
                     const std::vector<std::string>& options, const std::vector<Fingerprint>& fingerprints,
                     const std::optional<std::string>& setup) {
  if (ufrag) out.attribute("ice-ufrag", *ufrag);
  if (pwd) out.attribute("ice-pwd", *pwd);
  if (!options.empty()) out.attribute("ice-options", join(options));
  for (const auto& f : fingerprints) out.attribute("fingerprint", detail::format(f));
  if (setup) out.attribute("setup", *setup);
}

void write_session(Lines& out, const SessionDescription& d) {
  out.line("v=0");
  out.line("o=" + (d.origin_username.empty() ? std::string("-") : d.origin_username) + ' ' +
           std::to_string(d.session_id) + ' ' + std::to_string(d.session_version) + " IN " + d.origin_address_type +
           ' ' + d.origin_address);
  out.line("s=" + (d.session_name.empty() ? std::string("-") : d.session_name));
  out.line("t=0 0");
  for (const auto& g : d.groups) out.attribute("group", detail::format_group(g));
  for (const auto& a : d.other) {
    if (a.name == "extmap-allow-mixed") out.attribute(a);
  }
  if (!d.msid_semantics.empty()) out.line("a=msid-semantic: WMS " + join(d.msid_semantics));
  if (d.ice_lite) out.attribute("ice-lite");
  write_transport(out, d.ice_ufrag, d.ice_pwd, d.ice_options, d.fingerprints, d.setup);
  if (d.direction) out.attribute(to_string(*d.direction));
  for (const auto& a : d.other) {
    if (a.name != "extmap-allow-mixed") out.attribute(a);
  }
}

// rtpmap, rtcp-fb and fmtp grouped by payload type in m= line order; lines for payload types the
// m= line lacks come last so nothing is lost.
void write_codecs(Lines& out, const MediaSection& m) {
  const detail::FormatSlots slots(m.formats);
  const auto write_slot = [&](std::size_t slot) {
    for (const auto& r : m.rtpmaps) {
      if (slots.of(r.payload_type) == slot) out.attribute("rtpmap", detail::format(r));
    }
    for (const auto& f : m.rtcp_fbs) {
      if (slots.of(f) == slot) out.attribute("rtcp-fb", detail::format(f));
    }
    for (const auto& f : m.fmtps) {
      if (slots.of(f.payload_type) == slot) out.attribute("fmtp", detail::format(f));
    }
  };
  for (const auto slot : slots.used()) write_slot(slot);
  write_slot(slots.end());
}

void write_media(Lines& out, const MediaSection& m, const SessionDescription& d) {
  std::string mline = "m=" + m.kind + ' ' + std::to_string(m.port);
  if (m.port_count != 0) mline += '/' + std::to_string(m.port_count);
  mline += ' ' + m.protocol;
  for (const auto& f : m.formats) mline += ' ' + f;
  out.line(mline);
  out.line("c=" + m.connection);
  for (const auto& a : m.other) {
    if (a.name == "rtcp") out.attribute(a);
  }
  for (const auto& c : m.candidates) out.attribute("candidate", c.to_value());
  if (m.end_of_candidates) out.attribute("end-of-candidates");
  // ice-lite belongs to the session; a section only repeats it when the session does not say it.
  if (m.ice_lite && !d.ice_lite) out.attribute("ice-lite");
  write_transport(out, m.ice_ufrag, m.ice_pwd, m.ice_options, m.fingerprints, m.setup);
  if (m.mid) out.attribute("mid", *m.mid);
  for (const auto& e : m.extmaps) out.attribute("extmap", detail::format(e));
  if (m.direction) out.attribute(to_string(*m.direction));
  for (const auto& s : m.msids) out.attribute("msid", detail::format(s));
  if (m.rtcp_mux) out.attribute("rtcp-mux");
  if (m.rtcp_rsize) out.attribute("rtcp-rsize");
  write_codecs(out, m);
  for (const auto& g : m.ssrc_groups) out.attribute("ssrc-group", detail::format_ssrc_group(g));
  for (const auto& s : m.ssrcs) out.attribute("ssrc", detail::format(s));
  for (const auto& a : m.other) {
    if (a.name != "rtcp") out.attribute(a);
  }
}

}  // namespace

std::string write(const SessionDescription& description) {
  Lines out;
  write_session(out, description);
  for (const auto& m : description.media) write_media(out, m, description);
  return out.take();
}

}  // namespace rtc::sdp
