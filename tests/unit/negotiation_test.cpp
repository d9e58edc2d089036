// Offer/answer content on its own, with no transport: the direction an answer takes for each
// offered direction, the sections it refuses, the offerer's payload-type numbers, BUNDLE and
// mids, and what each side settles from the pair.
#include "rtc/negotiation.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rtc {
namespace {

constexpr uint8_t kOpus = 111;
constexpr uint32_t kOurSsrc = 0x0a0b0c0d;
constexpr uint32_t kTheirSsrc = 4242;

MediaEngine opus_engine() {
  MediaEngine engine;
  EXPECT_TRUE(engine.register_codec({{"audio/opus", 48000, 2, "", {}}, kOpus, ""}, CodecKind::Audio).has_value());
  EXPECT_TRUE(engine.register_header_extension(std::string(kSdesMidUri), CodecKind::Audio).has_value());
  return engine;
}

LocalTrack our_track() {
  RtpEncoding encoding;
  encoding.ssrc = kOurSsrc;
  encoding.codec = {"audio/opus", 48000, 2, "", {}};
  return {0, MediaStreamTrackInfo{"our-stream", "our-track", "label", MediaKind::Audio, {encoding}}};
}

// One offered section. `direction` is the attribute line's name, empty for none (sendrecv);
// `formats` the m= line's list, with an rtpmap for each number in `rtpmaps`.
struct Offered {
  std::string mid = "0";
  std::string direction = "sendrecv";
  std::string formats = "111";
  std::string rtpmaps = "a=rtpmap:111 opus/48000/2\r\n";
  std::string kind = "audio";
  std::string port = "9";
  std::string protocol = "UDP/TLS/RTP/SAVPF";
};

std::string section_text(const Offered& o) {
  std::string s = "m=" + o.kind + " " + o.port + " " + o.protocol + " " + o.formats + "\r\n" +
                  "c=IN IP4 0.0.0.0\r\n"
                  "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789012345678901\r\n"
                  "a=fingerprint:sha-256 01:02\r\na=setup:actpass\r\na=rtcp-mux\r\n";
  if (!o.mid.empty()) s += "a=mid:" + o.mid + "\r\n";
  if (!o.direction.empty()) s += "a=" + o.direction + "\r\n";
  s += "a=extmap:3 " + std::string(kSdesMidUri) + "\r\n";
  s += o.rtpmaps;
  s += "a=msid:their-stream their-track\r\na=ssrc:" + std::to_string(kTheirSsrc) + " cname:them\r\n";
  return s;
}

// An offer of `sections`, with the BUNDLE line `group` ("" for none).
sdp::SessionDescription offer_of(const std::vector<Offered>& sections, const std::string& group = "a=group:BUNDLE 0") {
  std::string text = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  if (!group.empty()) text += group + "\r\n";
  for (const auto& s : sections) text += section_text(s);
  auto parsed = sdp::parse(text);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().debug() << "\n" << text;
  return parsed.value_or(sdp::SessionDescription{});
}

// The answering side: our engine, our transceivers (one sending track unless a case says
// otherwise), and our transport.
struct Answerer {
  MediaEngine engine = opus_engine();
  std::vector<LocalTransceiver> transceivers;
  LocalTransport transport{"ufrag", "pwd", "AA:BB", DtlsSetup::Active, {}, true};

  explicit Answerer(bool with_track = true) {
    if (with_track) transceivers.push_back({"", MediaKind::Audio, RtpTransceiverDirection::Sendrecv, our_track()});
  }

  sdp::SessionDescription answer(const sdp::SessionDescription& offer) const {
    return build_answer(engine, {7, 1, "cname"}, offer, transceivers, transport);
  }
};

const sdp::MediaSection* section(const sdp::SessionDescription& d, const std::string& mid) {
  for (const auto& m : d.media) {
    if (m.mid == mid) return &m;
  }
  return nullptr;
}

std::string_view name(sdp::Direction d) {
  switch (d) {
    case sdp::Direction::SendRecv:
      return "sendrecv";
    case sdp::Direction::SendOnly:
      return "sendonly";
    case sdp::Direction::RecvOnly:
      return "recvonly";
    case sdp::Direction::Inactive:
      return "inactive";
  }
  return "?";
}

// For every offered direction, with and without a track of ours: the direction we answer, and
// who sends to whom once the pair is applied, as each side reads it. We send only where the
// offerer receives, and receive only where it sends.
TEST(Negotiation, AnswerDirectionFollowsTheOfferedOne) {
  struct Case {
    const char* offered;  // the attribute; empty: none, which means sendrecv
    bool our_track;
    sdp::Direction answered;
  };
  using D = sdp::Direction;
  const Case cases[] = {
      {"sendrecv", true, D::SendRecv},  {"sendrecv", false, D::RecvOnly}, {"", true, D::SendRecv},
      {"", false, D::RecvOnly},         {"sendonly", true, D::RecvOnly},  {"sendonly", false, D::RecvOnly},
      {"recvonly", true, D::SendOnly},  {"recvonly", false, D::Inactive}, {"inactive", true, D::Inactive},
      {"inactive", false, D::Inactive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("offered \"") + c.offered + "\"" + (c.our_track ? " with our track" : " without one"));
    Answerer us(c.our_track);
    const auto offer = offer_of({{.direction = c.offered}});
    const auto answer = us.answer(offer);
    const auto* m = section(answer, "0");
    ASSERT_NE(m, nullptr);
    ASSERT_FALSE(m->rejected());
    ASSERT_TRUE(m->direction.has_value());
    EXPECT_EQ(name(*m->direction), name(c.answered));
    const bool we_send = c.answered == D::SendRecv || c.answered == D::SendOnly;
    const bool we_receive = c.answered == D::SendRecv || c.answered == D::RecvOnly;
    // Our stream is announced exactly when we send it.
    EXPECT_EQ(!m->msids.empty(), we_send);
    EXPECT_EQ(!m->ssrcs.empty(), we_send);

    auto transceivers = us.transceivers;
    match_answer_transceivers(us.engine, offer, transceivers);
    const auto ours = negotiate(us.engine, "0", answer, offer, false);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(ours->send, we_send);
    EXPECT_EQ(ours->receive, we_receive);
    // The offerer reads the same pair the other way round.
    const auto theirs = negotiate(us.engine, "0", offer, answer, true);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(theirs->send, we_receive);
    EXPECT_EQ(theirs->receive, we_send);
    if (we_send) {
      EXPECT_EQ(theirs->remote_ssrc, kOurSsrc);
      EXPECT_EQ(theirs->remote_stream_id, "our-stream");
      EXPECT_EQ(theirs->remote_track_id, "our-track");
    }
  }
}

// Opus may come under any number the offerer chose: the answer and the settled codec keep the
// offerer's, while the application still writes its own 111. The first offered codec we know
// wins; a section with none we know is refused.
TEST(Negotiation, AnswerKeepsTheOfferersPayloadTypes) {
  struct Case {
    const char* name;
    std::string formats;
    std::string rtpmaps;
    std::optional<uint8_t> answered;  // nullopt: refused
  };
  const Case cases[] = {
      {"ours", "111", "a=rtpmap:111 opus/48000/2\r\n", 111},
      {"dynamic 96", "96", "a=rtpmap:96 opus/48000/2\r\n", 96},
      {"dynamic 109 after static codecs", "0 8 109",
       "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:109 opus/48000/2\r\n", 109},
      {"our number for another codec", "111 109", "a=rtpmap:111 PCMU/8000\r\na=rtpmap:109 opus/48000/2\r\n", 109},
      {"encoding name in capitals", "100", "a=rtpmap:100 OPUS/48000/2\r\n", 100},
      {"two opus numbers: the first listed", "110 96", "a=rtpmap:96 opus/48000/2\r\na=rtpmap:110 opus/48000/2\r\n",
       110},
      {"mono opus", "111", "a=rtpmap:111 opus/48000\r\n", std::nullopt},
      {"other clock rate", "111", "a=rtpmap:111 opus/16000/2\r\n", std::nullopt},
      {"only codecs we lack", "0 8", "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n", std::nullopt},
      {"a number without an rtpmap", "109", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answerer us;
    const auto offer = offer_of({{.formats = c.formats, .rtpmaps = c.rtpmaps}});
    const auto answer = us.answer(offer);
    const auto* m = section(answer, "0");
    ASSERT_NE(m, nullptr);
    if (!c.answered) {
      EXPECT_TRUE(m->rejected());
      EXPECT_FALSE(negotiate(us.engine, "0", answer, offer, false).has_value());
      continue;
    }
    ASSERT_FALSE(m->rejected());
    EXPECT_EQ(m->formats, std::vector<std::string>{std::to_string(*c.answered)});
    ASSERT_EQ(m->rtpmaps.size(), 1u);
    EXPECT_EQ(m->rtpmaps[0].payload_type, *c.answered);
    EXPECT_EQ(m->rtpmaps[0].encoding, "opus");
    for (const bool local_is_offer : {false, true}) {
      const auto settled = local_is_offer ? negotiate(us.engine, "0", offer, answer, true)
                                          : negotiate(us.engine, "0", answer, offer, false);
      ASSERT_TRUE(settled.has_value());
      ASSERT_EQ(settled->codecs.size(), 1u);
      EXPECT_EQ(settled->codecs[0].payload_type, *c.answered);
      EXPECT_EQ(settled->codecs[0].registered_payload_type, kOpus);
    }
  }
}

// Sections this stack cannot serve are answered with port 0 and nothing but their m= line and
// mid, stay out of the BUNDLE group, and settle nothing; the audio section beside them is served.
TEST(Negotiation, RefusedSectionsKeepTheirPlaceAndMid) {
  struct Case {
    const char* name;
    Offered section;
  };
  const Case cases[] = {
      {"audio the offerer rejected", {.mid = "1", .port = "0"}},
      {"video", {.mid = "1", .formats = "96", .rtpmaps = "a=rtpmap:96 VP8/90000\r\n", .kind = "video"}},
      {"data channel",
       {.mid = "1",
        .direction = "",
        .formats = "webrtc-datachannel",
        .rtpmaps = "",
        .kind = "application",
        .protocol = "UDP/DTLS/SCTP"}},
      {"audio without SRTP", {.mid = "1", .protocol = "RTP/AVP"}},
      {"audio with no codec of ours", {.mid = "1", .formats = "0", .rtpmaps = "a=rtpmap:0 PCMU/8000\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answerer us;
    const auto offer = offer_of({{}, c.section}, "a=group:BUNDLE 0 1");
    const auto answer = us.answer(offer);
    ASSERT_EQ(answer.media.size(), 2u);
    const auto& served = answer.media[0];
    const auto& refused = answer.media[1];
    EXPECT_FALSE(served.rejected());
    EXPECT_TRUE(refused.rejected());
    EXPECT_EQ(refused.mid, std::optional<std::string>("1"));
    EXPECT_EQ(refused.kind, offer.media[1].kind);
    EXPECT_EQ(refused.protocol, offer.media[1].protocol);
    EXPECT_EQ(refused.formats, offer.media[1].formats);
    EXPECT_TRUE(refused.rtpmaps.empty());
    EXPECT_TRUE(refused.candidates.empty());
    EXPECT_FALSE(refused.ice_ufrag.has_value());
    EXPECT_EQ(answer.groups, (std::vector<std::pair<std::string, std::vector<std::string>>>{{"BUNDLE", {"0"}}}));
    EXPECT_FALSE(negotiate(us.engine, "1", answer, offer, false).has_value());
    EXPECT_TRUE(negotiate(us.engine, "0", answer, offer, false).has_value());
    // Applying the answer gives only the served section a transceiver.
    auto transceivers = us.transceivers;
    match_answer_transceivers(us.engine, offer, transceivers);
    ASSERT_EQ(transceivers.size(), 1u);
    EXPECT_EQ(transceivers[0].mid, "0");
  }

  // Nothing served: no BUNDLE group at all, and no section to take the transport from.
  Answerer us;
  const auto none = us.answer(offer_of({{.port = "0"}}));
  EXPECT_TRUE(none.groups.empty());
  EXPECT_EQ(bundle_transport_section(none), nullptr);
}

// The offerer's mids, whatever they are, name the answer's sections in the offer's order. Our one
// sending transceiver takes the first audio section; the others gain receive-only transceivers,
// and one that already has a mid keeps its section.
TEST(Negotiation, MidsAndTheBundleGroupFollowTheOffer) {
  struct Case {
    const char* name;
    std::string our_mid;  // of our sending transceiver before the offer
    std::string sending_mid;
  };
  const Case cases[] = {{"new transceiver", "", "audio-a"}, {"transceiver already on b", "b", "b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answerer us;
    us.transceivers[0].mid = c.our_mid;
    const auto offer = offer_of({{.mid = "audio-a"},
                                 {.mid = "v", .formats = "96", .rtpmaps = "a=rtpmap:96 VP8/90000\r\n", .kind = "video"},
                                 {.mid = "b"},
                                 {.mid = "7", .formats = "109", .rtpmaps = "a=rtpmap:109 opus/48000/2\r\n"}},
                                "a=group:BUNDLE audio-a v b 7");
    const auto answer = us.answer(offer);
    std::vector<std::optional<std::string>> mids;
    for (const auto& m : answer.media) mids.push_back(m.mid);
    EXPECT_EQ(mids, (std::vector<std::optional<std::string>>{"audio-a", "v", "b", "7"}));
    EXPECT_EQ(answer.groups,
              (std::vector<std::pair<std::string, std::vector<std::string>>>{{"BUNDLE", {"audio-a", "b", "7"}}}));
    ASSERT_EQ(bundle_transport_section(answer), &answer.media[0]);
    for (const auto& m : answer.media) {
      if (m.rejected()) continue;
      // BUNDLE: one transport, the same attributes in every section.
      EXPECT_EQ(m.ice_ufrag, std::optional<std::string>("ufrag"));
      EXPECT_EQ(m.setup, std::optional<std::string>("active"));
      EXPECT_EQ(!m.msids.empty(), m.mid == c.sending_mid) << *m.mid;
    }

    auto transceivers = us.transceivers;
    match_answer_transceivers(us.engine, offer, transceivers);
    ASSERT_EQ(transceivers.size(), 3u);
    for (const auto& t : transceivers) {
      EXPECT_EQ(t.track.has_value(), t.mid == c.sending_mid) << t.mid;
      if (!t.track) {
        EXPECT_EQ(t.direction, RtpTransceiverDirection::Recvonly) << t.mid;
      }
    }
  }
}

// The section whose transport serves the whole group: the first one the BUNDLE line names, as
// long as it was not refused, else the first section that was not.
TEST(Negotiation, TransportSectionIsTheBundleTag) {
  struct Case {
    const char* name;
    std::string group;
    std::vector<Offered> sections;
    std::optional<std::string> want;  // its mid; nullopt: none
  };
  const Case cases[] = {
      {"group in section order", "a=group:BUNDLE 0 1", {{.mid = "0"}, {.mid = "1"}}, "0"},
      {"group names the second first", "a=group:BUNDLE 1 0", {{.mid = "0"}, {.mid = "1"}}, "1"},
      {"tag refused", "a=group:BUNDLE 0 1", {{.mid = "0", .port = "0"}, {.mid = "1"}}, "1"},
      {"no group", "", {{.mid = "0", .port = "0"}, {.mid = "1"}}, "1"},
      {"everything refused", "a=group:BUNDLE 0", {{.mid = "0", .port = "0"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto offer = offer_of(c.sections, c.group);
    const auto* found = bundle_transport_section(offer);
    if (!c.want) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->mid, c.want);
  }
}

}  // namespace
}  // namespace rtc
