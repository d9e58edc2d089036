#include "rtc/negotiation.hpp"

#include <algorithm>

#include "rtc/base/text.hpp"

namespace rtc {

namespace {

using text::iequals;

std::string encoding_name(const std::string& mime_type) {
  auto slash = mime_type.find('/');
  return slash == std::string::npos ? mime_type : mime_type.substr(slash + 1);
}

sdp::Direction to_sdp(RtpTransceiverDirection d) {
  switch (d) {
    case RtpTransceiverDirection::Sendonly:
      return sdp::Direction::SendOnly;
    case RtpTransceiverDirection::Recvonly:
      return sdp::Direction::RecvOnly;
    case RtpTransceiverDirection::Inactive:
      return sdp::Direction::Inactive;
    default:
      return sdp::Direction::SendRecv;
  }
}

bool sends(sdp::Direction d) { return d == sdp::Direction::SendRecv || d == sdp::Direction::SendOnly; }
bool receives(sdp::Direction d) { return d == sdp::Direction::SendRecv || d == sdp::Direction::RecvOnly; }

// The registered codec an offered rtpmap stands for. Format parameters are not compared: peers
// add their own Opus options (minptime, useinbandfec) that change nothing we send.
const RtpCodecParameters* match_codec(const MediaEngine& engine, const sdp::RtpMap& map) {
  for (const auto& codec : engine.codecs(CodecKind::Audio)) {
    const auto& cap = codec.capability;
    const uint16_t channels = cap.channels == 0 ? 1 : cap.channels;
    if (iequals(encoding_name(cap.mime_type), map.encoding) && cap.clock_rate == map.clock_rate &&
        channels == map.channels) {
      return &codec;
    }
  }
  return nullptr;
}

std::vector<RtcpFeedback> feedback_for(const sdp::MediaSection& section, uint8_t pt) {
  std::vector<RtcpFeedback> out;
  for (const auto& fb : section.rtcp_fbs) {
    if (fb.wildcard || fb.payload_type_or_wildcard == pt) out.push_back({fb.type, fb.parameter});
  }
  return out;
}

std::vector<RtcpFeedback> common_feedback(const std::vector<RtcpFeedback>& ours,
                                          const std::vector<RtcpFeedback>& theirs) {
  std::vector<RtcpFeedback> out;
  for (const auto& fb : ours) {
    if (std::find(theirs.begin(), theirs.end(), fb) != theirs.end()) out.push_back(fb);
  }
  return out;
}

bool audio_extension(const MediaEngine& engine, const std::string& uri) {
  const auto& all = engine.header_extensions();
  return std::any_of(all.begin(), all.end(), [&](const auto& e) { return e.audio && e.uri == uri; });
}

void add_transport(sdp::MediaSection& m, const LocalTransport& t) {
  m.ice_ufrag = t.ice_ufrag;
  m.ice_pwd = t.ice_pwd;
  m.fingerprints = {sdp::Fingerprint{"sha-256", t.fingerprint_sha256}};
  m.setup = std::string(to_string(t.setup));
  m.rtcp_mux = true;
}

void add_codec(sdp::MediaSection& m, uint8_t pt, const RtpCodecCapability& cap,
               const std::vector<RtcpFeedback>& feedback) {
  m.formats.push_back(std::to_string(pt));
  m.rtpmaps.push_back(
      {pt, encoding_name(cap.mime_type), cap.clock_rate, static_cast<uint16_t>(cap.channels == 0 ? 1 : cap.channels)});
  if (!cap.sdp_fmtp_line.empty()) m.fmtps.push_back({pt, cap.sdp_fmtp_line});
  for (const auto& fb : feedback) m.rtcp_fbs.push_back({pt, false, fb.type, fb.parameter});
}

void add_sender(sdp::MediaSection& m, const LocalTrack& track, const std::string& cname) {
  const auto& info = track.info;
  m.msids.push_back({info.stream_id, info.track_id});
  for (const auto& e : info.encodings) {
    m.ssrcs.push_back({e.ssrc, "cname", cname});
    m.ssrcs.push_back({e.ssrc, "msid", info.stream_id + " " + info.track_id});
  }
}

sdp::SessionDescription session_skeleton(const SessionIdentity& id) {
  sdp::SessionDescription d;
  d.origin_username = "-";
  d.session_id = id.session_id;
  d.session_version = id.session_version;
  d.origin_address = "127.0.0.1";
  d.session_name = "-";
  d.msid_semantics = {"*"};
  return d;
}

}  // namespace

void set_candidates(sdp::SessionDescription& description, const std::vector<Candidate>& candidates,
                    bool end_of_candidates) {
  for (auto& m : description.media) {
    if (m.rejected()) continue;
    m.candidates = candidates;
    m.end_of_candidates = end_of_candidates;
  }
}

sdp::SessionDescription build_offer(const MediaEngine& engine, const SessionIdentity& identity,
                                    const std::vector<LocalTransceiver>& transceivers,
                                    const LocalTransport& transport) {
  auto d = session_skeleton(identity);
  std::vector<std::string> mids;
  for (const auto& t : transceivers) {
    const bool audio = t.kind == MediaKind::Audio;
    sdp::MediaSection m;
    m.kind = audio ? "audio" : "video";
    m.protocol = "UDP/TLS/RTP/SAVPF";
    m.mid = t.mid;
    // Each section offers the codecs and header extensions of its own kind.
    const auto& codecs = engine.codecs(audio ? CodecKind::Audio : CodecKind::Video);
    if (codecs.empty()) {
      // Nothing of this kind is registered: the section is offered as refused (port 0), which
      // an m-line needs at least one format for.
      m.port = 0;
      m.formats = {"0"};
      d.media.push_back(std::move(m));
      continue;
    }
    m.port = 9;
    add_transport(m, transport);
    const auto& all = engine.header_extensions();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (audio ? all[i].audio : all[i].video) m.extmaps.push_back({static_cast<uint16_t>(i + 1), "", all[i].uri, ""});
    }
    m.direction = to_sdp(t.track ? t.direction : RtpTransceiverDirection::Recvonly);
    for (const auto& codec : codecs) {
      add_codec(m, codec.payload_type, codec.capability, codec.capability.rtcp_feedback);
    }
    if (t.track) add_sender(m, *t.track, identity.cname);
    mids.push_back(t.mid);
    d.media.push_back(std::move(m));
  }
  d.groups.emplace_back("BUNDLE", mids);
  set_candidates(d, transport.candidates, transport.end_of_candidates);
  return d;
}

namespace {

// The offered codec an answer would use for section `o`, or null when the section is refused.
struct AnswerChoice {
  const sdp::RtpMap* map = nullptr;
  const RtpCodecParameters* codec = nullptr;
};

AnswerChoice choose_codec(const MediaEngine& engine, const sdp::MediaSection& o) {
  const bool rtp_audio = o.kind == "audio" && !o.rejected() && o.protocol.find("RTP/SAVP") != std::string::npos;
  if (!rtp_audio || !o.mid) return {};
  for (const auto& fmt : o.formats) {
    auto map = std::find_if(o.rtpmaps.begin(), o.rtpmaps.end(),
                            [&](const sdp::RtpMap& r) { return std::to_string(r.payload_type) == fmt; });
    if (map == o.rtpmaps.end()) continue;
    if (const auto* codec = match_codec(engine, *map)) return {&*map, codec};
  }
  return {};
}

}  // namespace

void match_answer_transceivers(const MediaEngine& engine, const sdp::SessionDescription& offer,
                               std::vector<LocalTransceiver>& transceivers) {
  for (const auto& o : offer.media) {
    if (!choose_codec(engine, o).map) continue;
    auto t = std::find_if(transceivers.begin(), transceivers.end(),
                          [&](const LocalTransceiver& x) { return x.mid == *o.mid; });
    if (t == transceivers.end()) {
      t = std::find_if(transceivers.begin(), transceivers.end(),
                       [](const LocalTransceiver& x) { return x.mid.empty() && x.kind == MediaKind::Audio; });
    }
    if (t == transceivers.end()) {
      transceivers.push_back({*o.mid, MediaKind::Audio, RtpTransceiverDirection::Recvonly, std::nullopt});
      t = std::prev(transceivers.end());
    }
    t->mid = *o.mid;
  }
}

sdp::SessionDescription build_answer(const MediaEngine& engine, const SessionIdentity& identity,
                                     const sdp::SessionDescription& offer, const std::vector<LocalTransceiver>& current,
                                     const LocalTransport& transport) {
  // Worked out on a copy: an answer that is never applied changes nothing.
  auto transceivers = current;
  match_answer_transceivers(engine, offer, transceivers);
  auto d = session_skeleton(identity);
  std::vector<std::string> accepted;
  for (const auto& o : offer.media) {
    sdp::MediaSection m;
    m.kind = o.kind;
    m.protocol = o.protocol;
    m.formats = o.formats;
    m.mid = o.mid;
    m.port = 0;

    const auto [chosen, codec] = choose_codec(engine, o);
    if (!chosen) {
      d.media.push_back(std::move(m));  // refused: port 0, nothing else
      continue;
    }
    const auto t = std::find_if(transceivers.begin(), transceivers.end(),
                                [&](const LocalTransceiver& x) { return x.mid == *o.mid; });

    const auto offered = o.effective_direction();
    const bool we_send = t->track && receives(offered);
    const bool we_receive = sends(offered);
    m.direction = we_send ? (we_receive ? sdp::Direction::SendRecv : sdp::Direction::SendOnly)
                          : (we_receive ? sdp::Direction::RecvOnly : sdp::Direction::Inactive);
    m.port = 9;
    m.formats.clear();
    add_transport(m, transport);
    for (const auto& x : o.extmaps) {
      if (audio_extension(engine, x.uri)) m.extmaps.push_back({x.id, "", x.uri, ""});
    }
    add_codec(m, chosen->payload_type, codec->capability,
              common_feedback(codec->capability.rtcp_feedback, feedback_for(o, chosen->payload_type)));
    if (we_send) add_sender(m, *t->track, identity.cname);
    accepted.push_back(*o.mid);
    d.media.push_back(std::move(m));
  }
  if (!accepted.empty()) d.groups.emplace_back("BUNDLE", accepted);
  set_candidates(d, transport.candidates, transport.end_of_candidates);
  return d;
}

std::optional<NegotiatedMedia> negotiate(const MediaEngine& engine, const std::string& mid,
                                         const sdp::SessionDescription& local, const sdp::SessionDescription& remote,
                                         bool local_is_offer) {
  auto find = [&](const sdp::SessionDescription& d) -> const sdp::MediaSection* {
    for (const auto& m : d.media) {
      if (m.mid && *m.mid == mid) return &m;
    }
    return nullptr;
  };
  const auto* answer = find(local_is_offer ? remote : local);
  const auto* offer = find(local_is_offer ? local : remote);
  const auto* theirs = find(remote);
  if (!answer || !offer || answer->rejected()) return std::nullopt;

  NegotiatedMedia n;
  n.mid = mid;
  for (const auto& map : answer->rtpmaps) {
    if (const auto* codec = match_codec(engine, map)) {
      auto cap = codec->capability;
      cap.rtcp_feedback = common_feedback(cap.rtcp_feedback, feedback_for(*answer, map.payload_type));
      n.codecs.push_back({map.payload_type, codec->payload_type, std::move(cap)});
    }
  }
  if (n.codecs.empty()) return std::nullopt;
  for (const auto& x : answer->extmaps) {
    const bool offered =
        std::any_of(offer->extmaps.begin(), offer->extmaps.end(), [&](const sdp::Extmap& o) { return o.uri == x.uri; });
    if (offered && audio_extension(engine, x.uri)) n.extensions.push_back(x);
  }
  const auto d = answer->effective_direction();
  n.send = local_is_offer ? receives(d) : sends(d);
  n.receive = local_is_offer ? sends(d) : receives(d);

  if (theirs) {
    if (!theirs->msids.empty()) {
      n.remote_stream_id = theirs->msids.front().stream_id;
      n.remote_track_id = theirs->msids.front().track_id;
    }
    if (!theirs->ssrcs.empty()) n.remote_ssrc = theirs->ssrcs.front().ssrc;
    for (const auto& s : theirs->ssrcs) {
      if (s.attribute == "msid" && n.remote_stream_id.empty()) {
        auto space = s.value.find(' ');
        n.remote_stream_id = s.value.substr(0, space);
        if (space != std::string::npos) n.remote_track_id = s.value.substr(space + 1);
      }
    }
  }
  return n;
}

std::string_view to_string(DtlsSetup setup) {
  switch (setup) {
    case DtlsSetup::Actpass:
      return "actpass";
    case DtlsSetup::Active:
      return "active";
    case DtlsSetup::Passive:
      return "passive";
  }
  return "actpass";
}

std::optional<DtlsSetup> dtls_setup(const sdp::MediaSection& section) {
  if (!section.setup) return std::nullopt;
  for (const auto setup : {DtlsSetup::Actpass, DtlsSetup::Active, DtlsSetup::Passive}) {
    if (*section.setup == to_string(setup)) return setup;
  }
  return std::nullopt;
}

std::optional<PeerFingerprint> checked_fingerprint(const sdp::MediaSection& section) {
  // Only the strongest counts: a weaker one that matches must not stand in for it.
  std::optional<PeerFingerprint> strongest;
  for (const auto& f : section.fingerprints) {
    const auto hash = fingerprint_hash(f.algorithm);
    if (hash && (!strongest || *hash > strongest->hash)) strongest = PeerFingerprint{*hash, f.value};
  }
  return strongest;
}

const sdp::MediaSection* bundle_transport_section(const sdp::SessionDescription& description) {
  for (const auto& [semantics, mids] : description.groups) {
    if (semantics != "BUNDLE" || mids.empty()) continue;
    for (const auto& m : description.media) {
      if (m.mid && *m.mid == mids.front() && !m.rejected()) return &m;
    }
  }
  for (const auto& m : description.media) {
    if (!m.rejected()) return &m;
  }
  return nullptr;
}

}  // namespace rtc
