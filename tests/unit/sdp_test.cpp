#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp/sdp.hpp"

namespace rtc::sdp {
namespace {

// ---------------------------------------------------------------------------------------------
// Descriptions shaped like what real peers send, written out line by line so that trailing
// blanks and line ends are explicit.

std::string join_lines(std::initializer_list<std::string_view> lines, std::string_view end) {
  std::string out;
  for (const auto l : lines) {
    out += l;
    out += end;
  }
  return out;
}
std::string crlf(std::initializer_list<std::string_view> lines) { return join_lines(lines, "\r\n"); }
std::string lf(std::initializer_list<std::string_view> lines) { return join_lines(lines, "\n"); }

#define FP "6B:8E:0C:51:A4:19:F2:77:3D:C8:9A:05:E6:42:B1:7F:28:D9:63:0E:AF:54:11:C3:9B:76:E0:2A:4D:F8:85:1C"
#define STREAM "5f1c2a9e-7d3b-4c7e-9a1f-2b6d8e0c4a11"
#define TRACK "9b2e4f60-1c3a-4d5b-8e7f-0a1b2c3d4e5f"

// A browser offer: audio, video and a data channel bundled, candidates in the first section only
// (UDP over IPv4, an mDNS name and IPv6, plus an active TCP candidate), many codecs.
const std::string kBrowserOffer = crlf({
    "v=0",
    "o=- 3876021981496124417 2 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE 0 1 2",
    "a=extmap-allow-mixed",
    "a=msid-semantic: WMS " STREAM,
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=candidate:2893412760 1 udp 2122260223 192.0.2.10 54321 typ host generation 0 network-id 1 network-cost 10",
    "a=candidate:1873460372 1 udp 2122194687 7f3e21c4-5a6b-4d8e-b9f0-1a2b3c4d5e6f.local 60113 typ host generation 0 "
    "network-id 2",
    "a=candidate:4062612284 1 tcp 1518280447 192.0.2.10 9 typ host tcptype active generation 0 network-id 1 "
    "network-cost 10",
    "a=candidate:3551920712 1 udp 2122262783 2001:db8::5 50312 typ host generation 0 network-id 3",
    "a=ice-ufrag:Xk3p",
    "a=ice-pwd:vH7qM2rTz9LwYp4NcB1sDf6G",
    "a=ice-options:trickle",
    "a=fingerprint:sha-256 " FP,
    "a=setup:actpass",
    "a=mid:0",
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
    "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
    "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid",
    "a=sendrecv",
    "a=msid:" STREAM " " TRACK,
    "a=rtcp-mux",
    "a=rtcp-rsize",
    "a=rtpmap:111 opus/48000/2",
    "a=rtcp-fb:111 transport-cc",
    "a=fmtp:111 minptime=10;useinbandfec=1",
    "a=rtpmap:63 red/48000/2",
    "a=fmtp:63 111/111",
    "a=rtpmap:9 G722/8000",
    "a=rtpmap:0 PCMU/8000",
    "a=rtpmap:8 PCMA/8000",
    "a=rtpmap:13 CN/8000",
    "a=rtpmap:110 telephone-event/48000",
    "a=rtpmap:126 telephone-event/8000",
    "a=ssrc:3735928559 cname:q2Yt8xP0aLk3",
    "a=ssrc:3735928559 msid:" STREAM " " TRACK,
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 45",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=ice-ufrag:Xk3p",
    "a=ice-pwd:vH7qM2rTz9LwYp4NcB1sDf6G",
    "a=ice-options:trickle",
    "a=fingerprint:sha-256 " FP,
    "a=setup:actpass",
    "a=mid:1",
    "a=extmap:14 urn:ietf:params:rtp-hdrext:toffset",
    "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
    "a=extmap:13 urn:3gpp:video-orientation",
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
    "a=extmap:5 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
    "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid",
    "a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
    "a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id",
    "a=recvonly",
    "a=rtcp-mux",
    "a=rtcp-rsize",
    "a=rtpmap:96 VP8/90000",
    "a=rtcp-fb:96 goog-remb",
    "a=rtcp-fb:96 transport-cc",
    "a=rtcp-fb:96 ccm fir",
    "a=rtcp-fb:96 nack",
    "a=rtcp-fb:96 nack pli",
    "a=rtpmap:97 rtx/90000",
    "a=fmtp:97 apt=96",
    "a=rtpmap:98 VP9/90000",
    "a=rtcp-fb:98 goog-remb",
    "a=rtcp-fb:98 nack pli",
    "a=fmtp:98 profile-id=0",
    "a=rtpmap:99 rtx/90000",
    "a=fmtp:99 apt=98",
    "a=rtpmap:45 AV1/90000",
    "a=rtcp-fb:45 nack",
    "a=fmtp:45 level-idx=5;profile=0;tier=0",
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
    "c=IN IP4 0.0.0.0",
    "a=ice-ufrag:Xk3p",
    "a=ice-pwd:vH7qM2rTz9LwYp4NcB1sDf6G",
    "a=ice-options:trickle",
    "a=fingerprint:sha-256 " FP,
    "a=setup:actpass",
    "a=mid:2",
    "a=sctp-port:5000",
    "a=max-message-size:262144",
});

// A browser offer made before gathering: no candidate at all, peers must learn addresses from
// incoming checks.
const std::string kOfferWithoutCandidates = crlf({
    "v=0",
    "o=- 1029384756 1 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE 0",
    "a=msid-semantic: WMS",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=ice-ufrag:pQ7w",
    "a=ice-pwd:Zt4mK8vR2xN6cB9qL1sD0fHj",
    "a=ice-options:trickle",
    "a=fingerprint:sha-256 " FP,
    "a=setup:actpass",
    "a=mid:0",
    "a=sendonly",
    "a=msid:- " TRACK,
    "a=rtcp-mux",
    "a=rtpmap:111 opus/48000/2",
    "a=fmtp:111 minptime=10;useinbandfec=1",
});

// Shaped like an asyncio stack's offer: Opus as payload type 96, nothing ICE-related at session
// level, the section's own c= address, candidates after the codecs.
const std::string kAsyncioOffer = crlf({
    "v=0",
    "o=- 3912345678 3912345678 IN IP4 0.0.0.0",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE 0",
    "a=msid-semantic:WMS *",
    "m=audio 49152 UDP/TLS/RTP/SAVPF 96 0 8",
    "c=IN IP4 192.0.2.20",
    "a=sendrecv",
    "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid",
    "a=extmap:2 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
    "a=mid:0",
    "a=msid:8c2f4a10-3b5d-4e6f-9a0b-1c2d3e4f5a6b 1d4e7f20-5a6b-4c7d-8e9f-0a1b2c3d4e5f",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=rtcp-mux",
    "a=ssrc:1297134583 cname:7d0f3e2c-4b5a-4968-8776-a5b4c3d2e1f0",
    "a=rtpmap:96 opus/48000/2",
    "a=rtpmap:0 PCMU/8000",
    "a=rtpmap:8 PCMA/8000",
    "a=candidate:a1b2c3d4e5f60718293a4b5c6d7e8f90 1 udp 2130706431 192.0.2.20 49152 typ host",
    "a=candidate:0f9e8d7c6b5a49382716a5b4c3d2e1f0 1 udp 1694498815 198.51.100.7 49152 typ srflx raddr 192.0.2.20 rport "
    "49152",
    "a=end-of-candidates",
    "a=ice-ufrag:Qf9R",
    "a=ice-pwd:c2VjcmV0LXBhc3N3b3JkLTEy",
    "a=fingerprint:sha-256 " FP,
    "a=setup:actpass",
});

// Shaped like a Go stack's answer: LF line ends, a blank after "transport-cc", the fingerprint
// at session level, ssrc lines before the msid, candidates for two components.
const std::string kGoAnswer = lf({
    "v=0",
    "o=- 8723461023947561234 1715000000 IN IP4 0.0.0.0",
    "s=-",
    "t=0 0",
    "a=fingerprint:sha-256 " FP,
    "a=extmap-allow-mixed",
    "a=group:BUNDLE 0",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111",
    "c=IN IP4 0.0.0.0",
    "a=setup:active",
    "a=mid:0",
    "a=ice-ufrag:hLrVqWdTnZyBcJxM",
    "a=ice-pwd:gRfPvXkNzQtLbHwJyCmDsVuAeTpKoBnY",
    "a=rtcp-mux",
    "a=rtcp-rsize",
    "a=rtpmap:111 opus/48000/2",
    "a=fmtp:111 minptime=10;useinbandfec=1",
    "a=rtcp-fb:111 transport-cc ",
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
    "a=ssrc:2854771393 cname:go-peer",
    "a=ssrc:2854771393 msid:go-peer audio",
    "a=ssrc:2854771393 mslabel:go-peer",
    "a=ssrc:2854771393 label:audio",
    "a=msid:go-peer audio",
    "a=sendrecv",
    "a=candidate:3342874611 1 udp 2130706431 192.0.2.30 51234 typ host",
    "a=candidate:3342874611 2 udp 2130706431 192.0.2.30 51234 typ host",
    "a=end-of-candidates",
});

// Everything ICE and DTLS at session level; the second section overrides the credentials.
const std::string kSessionLevelTransport = crlf({
    "v=0",
    "o=lite 7 9 IN IP6 2001:db8::1",
    "s=",
    "t=0 0",
    "a=ice-lite",
    "a=ice-ufrag:SeSs",
    "a=ice-pwd:sessionpasswordsession0",
    "a=ice-options:trickle ice2",
    "a=fingerprint:SHA-256 " FP,
    "a=setup:passive",
    "c=IN IP4 192.0.2.40",
    "m=audio 40000 UDP/TLS/RTP/SAVPF 0",
    "a=mid:a",
    "a=rtpmap:0 PCMU/8000",
    "m=audio 40002 UDP/TLS/RTP/SAVPF 8",
    "c=IN IP4 192.0.2.41",
    "a=mid:b",
    "a=ice-ufrag:OwnU",
    "a=ice-pwd:ownpasswordownpassword0",
    "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33",
    "a=rtpmap:8 PCMA/8000",
});

// ---------------------------------------------------------------------------------------------
// Table: each description's outline.

struct SectionShape {
  std::string kind;
  std::optional<std::string> mid;
  std::string protocol;
  std::vector<std::string> codecs;  // "opus/48000/2" per rtpmap, in order
  std::size_t extmaps = 0;
  std::size_t candidates = 0;
  std::size_t udp_candidates = 0;
  std::optional<std::string> ice_ufrag;
  std::optional<std::string> fingerprint_algorithm;
  std::optional<std::string> setup;
  Direction direction = Direction::SendRecv;
  bool rtcp_mux = false;
  bool end_of_candidates = false;
  bool operator==(const SectionShape&) const = default;
};

struct Shape {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  std::vector<std::string> msid_semantics;
  std::vector<SectionShape> sections;
  bool operator==(const Shape&) const = default;
};

void PrintTo(const Shape& shape, std::ostream* os) {
  *os << shape.groups.size() << " groups, " << shape.msid_semantics.size() << " msid ids";
  for (const auto& s : shape.sections) {
    *os << "\n  " << s.kind << " mid=" << s.mid.value_or("<none>") << " codecs=" << s.codecs.size()
        << " extmaps=" << s.extmaps << " candidates=" << s.candidates << "/" << s.udp_candidates
        << " ufrag=" << s.ice_ufrag.value_or("<none>") << " fingerprint=" << s.fingerprint_algorithm.value_or("<none>")
        << " setup=" << s.setup.value_or("<none>") << " dir=" << to_string(s.direction) << " mux=" << s.rtcp_mux
        << " eoc=" << s.end_of_candidates;
  }
}

Shape shape_of(const SessionDescription& d) {
  Shape s{d.groups, d.msid_semantics, {}};
  for (const auto& m : d.media) {
    SectionShape x;
    x.kind = m.kind;
    x.mid = m.mid;
    x.protocol = m.protocol;
    for (const auto& r : m.rtpmaps) {
      x.codecs.push_back(r.encoding + "/" + std::to_string(r.clock_rate) +
                         (r.channels != 1 ? "/" + std::to_string(r.channels) : ""));
    }
    x.extmaps = m.extmaps.size();
    x.candidates = m.candidates.size();
    x.udp_candidates = static_cast<std::size_t>(std::count_if(m.candidates.begin(), m.candidates.end(),
                                                              [](const Candidate& c) { return c.transport == "udp"; }));
    x.ice_ufrag = m.ice_ufrag;
    if (!m.fingerprints.empty()) x.fingerprint_algorithm = m.fingerprints.front().algorithm;
    x.setup = m.setup;
    x.direction = m.effective_direction();
    x.rtcp_mux = m.rtcp_mux;
    x.end_of_candidates = m.end_of_candidates;
    s.sections.push_back(std::move(x));
  }
  return s;
}

struct ShapeCase {
  const char* name;
  const std::string* text;
  Shape expected;
};

const std::vector<std::string> kBrowserAudioCodecs = {
    "opus/48000/2", "red/48000/2",           "G722/8000",           "PCMU/8000", "PCMA/8000",
    "CN/8000",      "telephone-event/48000", "telephone-event/8000"};
const std::vector<std::string> kBrowserVideoCodecs = {"VP8/90000", "rtx/90000", "VP9/90000", "rtx/90000", "AV1/90000"};
const std::string kSavpf = "UDP/TLS/RTP/SAVPF";

const ShapeCase kShapeCases[] = {
    {"BrowserOffer",
     &kBrowserOffer,
     {{{"BUNDLE", {"0", "1", "2"}}},
      {STREAM},
      {{"audio", "0", kSavpf, kBrowserAudioCodecs, 4, 4, 3, "Xk3p", "sha-256", "actpass", Direction::SendRecv, true,
        false},
       {"video", "1", kSavpf, kBrowserVideoCodecs, 8, 0, 0, "Xk3p", "sha-256", "actpass", Direction::RecvOnly, true,
        false},
       {"application",
        "2",
        "UDP/DTLS/SCTP",
        {},
        0,
        0,
        0,
        "Xk3p",
        "sha-256",
        "actpass",
        Direction::SendRecv,
        false,
        false}}}},
    {"OfferWithoutCandidates",
     &kOfferWithoutCandidates,
     {{{"BUNDLE", {"0"}}},
      {},
      {{"audio",
        "0",
        kSavpf,
        {"opus/48000/2"},
        0,
        0,
        0,
        "pQ7w",
        "sha-256",
        "actpass",
        Direction::SendOnly,
        true,
        false}}}},
    {"AsyncioOffer",
     &kAsyncioOffer,
     {{{"BUNDLE", {"0"}}},
      {"*"},
      {{"audio",
        "0",
        kSavpf,
        {"opus/48000/2", "PCMU/8000", "PCMA/8000"},
        2,
        2,
        2,
        "Qf9R",
        "sha-256",
        "actpass",
        Direction::SendRecv,
        true,
        true}}}},
    {"GoAnswer",
     &kGoAnswer,
     {{{"BUNDLE", {"0"}}},
      {},
      {{"audio",
        "0",
        kSavpf,
        {"opus/48000/2"},
        1,
        2,
        2,
        "hLrVqWdTnZyBcJxM",
        "sha-256",
        "active",
        Direction::SendRecv,
        true,
        true}}}},
    {"SessionLevelTransport",
     &kSessionLevelTransport,
     {{},
      {},
      {{"audio", "a", kSavpf, {"PCMU/8000"}, 0, 0, 0, "SeSs", "sha-256", "passive", Direction::SendRecv, false, false},
       {"audio", "b", kSavpf, {"PCMA/8000"}, 0, 0, 0, "OwnU", "sha-1", "passive", Direction::SendRecv, false, false}}}},
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class SdpShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SdpShapeTest, ParsesToTheExpectedOutline) {
  const auto parsed = parse(*GetParam().text);
  ASSERT_TRUE(parsed) << parsed.error().debug();
  EXPECT_EQ(shape_of(*parsed), GetParam().expected);
}

TEST_P(SdpShapeTest, WriteThenParseGivesTheSameModel) {
  const auto parsed = parse(*GetParam().text);
  ASSERT_TRUE(parsed) << parsed.error().debug();
  const std::string written = write(*parsed);
  const auto again = parse(written);
  ASSERT_TRUE(again) << again.error().debug() << "\n" << written;
  EXPECT_EQ(*again, *parsed) << written;
  EXPECT_EQ(write(*again), written);
}

TEST_P(SdpShapeTest, WrittenTextUsesCrlfOnly) {
  const auto parsed = parse(*GetParam().text);
  ASSERT_TRUE(parsed) << parsed.error().debug();
  const std::string written = write(*parsed);
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\n') {
      ASSERT_TRUE(i > 0 && written[i - 1] == '\r') << "bare LF at " << i;
    }
    if (written[i] == '\r') {
      ASSERT_TRUE(i + 1 < written.size() && written[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  EXPECT_EQ(written.find(" \r\n"), std::string::npos) << "a line ends in a blank";
}

INSTANTIATE_TEST_SUITE_P(Peers, SdpShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------------------------
// Details of the real-world shapes that the outline does not show.

SessionDescription parsed_or_die(const std::string& text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << parsed.error().debug();
  return parsed ? std::move(*parsed) : SessionDescription{};
}

TEST(SdpBrowserOffer, CandidatesOfEveryKindKeepTheirFields) {
  const auto d = parsed_or_die(kBrowserOffer);
  ASSERT_EQ(d.media.size(), 3u);
  const auto& c = d.media[0].candidates;
  ASSERT_EQ(c.size(), 4u);

  EXPECT_EQ(c[0].foundation, "2893412760");
  EXPECT_EQ(c[0].component, 1u);
  EXPECT_EQ(c[0].transport, "udp");
  EXPECT_EQ(c[0].priority, 2122260223u);
  EXPECT_EQ(c[0].address, "192.0.2.10");
  EXPECT_EQ(c[0].port, 54321);
  EXPECT_EQ(c[0].type, "host");
  EXPECT_EQ(c[0].extensions, (std::vector<std::pair<std::string, std::string>>{
                                 {"generation", "0"}, {"network-id", "1"}, {"network-cost", "10"}}));

  EXPECT_EQ(c[1].address, "7f3e21c4-5a6b-4d8e-b9f0-1a2b3c4d5e6f.local");
  EXPECT_EQ(c[1].transport, "udp");

  EXPECT_EQ(c[2].transport, "tcp");
  EXPECT_EQ(c[2].port, 9);
  ASSERT_FALSE(c[2].extensions.empty());
  EXPECT_EQ(c[2].extensions[0], (std::pair<std::string, std::string>{"tcptype", "active"}));

  EXPECT_EQ(c[3].address, "2001:db8::5");
  EXPECT_FALSE(d.media[0].end_of_candidates);
}

TEST(SdpBrowserOffer, CodecParametersAndFeedbackStayWithTheirPayloadType) {
  const auto d = parsed_or_die(kBrowserOffer);
  ASSERT_EQ(d.media.size(), 3u);
  const auto& audio = d.media[0];
  EXPECT_EQ(audio.formats, (std::vector<std::string>{"111", "63", "9", "0", "8", "13", "110", "126"}));
  ASSERT_EQ(audio.fmtps.size(), 2u);
  EXPECT_EQ(audio.fmtps[0], (Fmtp{111, "minptime=10;useinbandfec=1"}));
  EXPECT_EQ(audio.fmtps[1], (Fmtp{63, "111/111"}));
  EXPECT_EQ(audio.rtcp_fbs, (std::vector<RtcpFb>{{111, false, "transport-cc", ""}}));

  const auto& video = d.media[1];
  const std::vector<RtcpFb> vp8 = {{96, false, "goog-remb", ""},
                                   {96, false, "transport-cc", ""},
                                   {96, false, "ccm", "fir"},
                                   {96, false, "nack", ""},
                                   {96, false, "nack", "pli"}};
  ASSERT_GE(video.rtcp_fbs.size(), vp8.size());
  EXPECT_TRUE(std::equal(vp8.begin(), vp8.end(), video.rtcp_fbs.begin()));
  EXPECT_TRUE(video.rtcp_rsize);
  EXPECT_EQ(video.extmaps.front(), (Extmap{14, "", "urn:ietf:params:rtp-hdrext:toffset", ""}));
}

TEST(SdpBrowserOffer, UnknownAttributesAreKeptWhereTheyWere) {
  const auto d = parsed_or_die(kBrowserOffer);
  ASSERT_EQ(d.media.size(), 3u);
  EXPECT_EQ(d.other, (std::vector<Attribute>{{"extmap-allow-mixed", "", false}}));
  EXPECT_EQ(d.media[0].other, (std::vector<Attribute>{{"rtcp", "9 IN IP4 0.0.0.0", true}}));
  EXPECT_EQ(d.media[2].other,
            (std::vector<Attribute>{{"sctp-port", "5000", true}, {"max-message-size", "262144", true}}));
  EXPECT_EQ(d.media[2].formats, (std::vector<std::string>{"webrtc-datachannel"}));
  EXPECT_EQ(d.media[0].msids, (std::vector<Msid>{{STREAM, TRACK}}));
  EXPECT_EQ(d.media[0].ssrcs[1], (Ssrc{3735928559u, "msid", STREAM " " TRACK}));
  EXPECT_EQ(d.session_id, 3876021981496124417u);
  EXPECT_EQ(d.session_version, 2u);
}

TEST(SdpAsyncioOffer, ServerReflexiveCandidateAndSectionAddress) {
  const auto d = parsed_or_die(kAsyncioOffer);
  ASSERT_EQ(d.media.size(), 1u);
  const auto& m = d.media[0];
  EXPECT_EQ(m.port, 49152);
  EXPECT_EQ(m.connection, "IN IP4 192.0.2.20");
  EXPECT_EQ(m.rtpmaps.front(), (RtpMap{96, "opus", 48000, 2}));
  ASSERT_EQ(m.candidates.size(), 2u);
  EXPECT_EQ(m.candidates[1].type, "srflx");
  EXPECT_EQ(m.candidates[1].related_address, "192.0.2.20");
  EXPECT_EQ(m.candidates[1].related_port, 49152);
  EXPECT_TRUE(m.candidates[1].extensions.empty());
  EXPECT_EQ(m.fingerprints, (std::vector<Fingerprint>{{"sha-256", FP}}));
}

TEST(SdpGoAnswer, TrailingBlankIsIgnoredAndSessionFingerprintReachesTheSection) {
  const auto d = parsed_or_die(kGoAnswer);
  ASSERT_EQ(d.media.size(), 1u);
  const auto& m = d.media[0];
  EXPECT_EQ(m.rtcp_fbs, (std::vector<RtcpFb>{{111, false, "transport-cc", ""}}));
  EXPECT_EQ(d.fingerprints, (std::vector<Fingerprint>{{"sha-256", FP}}));
  EXPECT_EQ(m.fingerprints, d.fingerprints);
  EXPECT_EQ(m.candidates[1].component, 2u);
  EXPECT_EQ(m.ssrcs.size(), 4u);
  EXPECT_EQ(m.ssrcs[2], (Ssrc{2854771393u, "mslabel", "go-peer"}));
}

TEST(SdpSessionLevel, ValuesFillOnlyTheSectionsThatLackThem) {
  const auto d = parsed_or_die(kSessionLevelTransport);
  ASSERT_EQ(d.media.size(), 2u);
  EXPECT_EQ(d.origin_username, "lite");
  EXPECT_EQ(d.origin_address_type, "IP6");
  EXPECT_EQ(d.origin_address, "2001:db8::1");
  EXPECT_EQ(d.session_name, "-");
  EXPECT_TRUE(d.ice_lite);

  const auto& a = d.media[0];
  EXPECT_EQ(a.ice_pwd, "sessionpasswordsession0");
  EXPECT_EQ(a.ice_options, (std::vector<std::string>{"trickle", "ice2"}));
  EXPECT_TRUE(a.ice_lite);
  EXPECT_EQ(a.fingerprints, (std::vector<Fingerprint>{{"sha-256", FP}}));  // algorithm lower-cased
  EXPECT_EQ(a.connection, "IN IP4 192.0.2.40");

  const auto& b = d.media[1];
  EXPECT_EQ(b.ice_pwd, "ownpasswordownpassword0");
  EXPECT_EQ(b.ice_options, a.ice_options);
  EXPECT_EQ(b.connection, "IN IP4 192.0.2.41");
  ASSERT_EQ(b.fingerprints.size(), 1u);
  EXPECT_EQ(b.fingerprints[0].algorithm, "sha-1");
}

TEST(SdpSessionLevel, DirectionAndEndOfCandidatesApplyToEverySection) {
  const auto d = parsed_or_die(
      crlf({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=recvonly", "a=end-of-candidates",
            "a=candidate:1 1 udp 1 192.0.2.1 1 typ host", "m=audio 9 RTP/AVP 0", "m=audio 9 RTP/AVP 0", "a=inactive"}));
  ASSERT_EQ(d.media.size(), 2u);
  EXPECT_EQ(d.media[0].effective_direction(), Direction::RecvOnly);
  EXPECT_EQ(d.media[1].effective_direction(), Direction::Inactive);
  EXPECT_TRUE(d.media[0].end_of_candidates && d.media[1].end_of_candidates);
  EXPECT_TRUE(d.media[0].candidates.empty());  // a session-level candidate is not one of the section's
  EXPECT_TRUE(d.other.empty());
}

TEST(SdpRepeats, FirstValueIsModelledAndLaterOnesAreKeptAsFound) {
  const auto d =
      parsed_or_die(crlf({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "m=audio 9 RTP/AVP 0", "a=mid:first",
                          "a=setup:active", "a=mid:second", "a=sendonly", "a=recvonly", "a=rtcp-mux", "a=rtcp-mux",
                          "a=fingerprint:sha-1 AA:BB", "a=fingerprint:sha-256 cc:dd"}));
  ASSERT_EQ(d.media.size(), 1u);
  const auto& m = d.media[0];
  EXPECT_EQ(m.mid, "first");
  EXPECT_EQ(m.direction, Direction::SendOnly);
  // A peer may offer several hashes: every fingerprint is kept.
  EXPECT_EQ(m.fingerprints, (std::vector<Fingerprint>{{"sha-1", "AA:BB"}, {"sha-256", "CC:DD"}}));
  EXPECT_EQ(m.other, (std::vector<Attribute>{{"mid", "second", true}, {"recvonly", "", false}}));
  const auto again = parse(write(d));
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(*again, d);
}

TEST(SdpDirection, NamesAndDefault) {
  const std::pair<Direction, const char*> table[] = {{Direction::SendRecv, "sendrecv"},
                                                     {Direction::SendOnly, "sendonly"},
                                                     {Direction::RecvOnly, "recvonly"},
                                                     {Direction::Inactive, "inactive"}};
  for (const auto& [direction, name] : table) {
    EXPECT_EQ(to_string(direction), name);
    EXPECT_EQ(direction_from_name(name), direction);
  }
  EXPECT_EQ(direction_from_name("SendRecv"), std::nullopt);
  EXPECT_EQ(MediaSection{}.effective_direction(), Direction::SendRecv);
}

// ---------------------------------------------------------------------------------------------
// Candidates on their own, as trickled values arrive.

struct CandidateCase {
  const char* value;
  Candidate expected;
};

const CandidateCase kCandidateCases[] = {
    {"candidate:1 1 UDP 2130706431 192.0.2.1 5000 typ host",
     {"1", 1, "UDP", 2130706431, "192.0.2.1", 5000, "host", {}, {}, {}}},
    {"842163049 1 udp 1677729535 198.51.100.1 61000 typ srflx raddr 0.0.0.0 rport 0 generation 0 ufrag Xk3p "
     "network-cost 999",
     {"842163049",
      1,
      "udp",
      1677729535,
      "198.51.100.1",
      61000,
      "srflx",
      "0.0.0.0",
      0,
      {{"generation", "0"}, {"ufrag", "Xk3p"}, {"network-cost", "999"}}}},
    {"3 2 tcp 1518214911 fd00::1 9 typ host tcptype passive",
     {"3", 2, "tcp", 1518214911, "fd00::1", 9, "host", {}, {}, {{"tcptype", "passive"}}}},
    {"r1 1 udp 41885439 203.0.113.9 3478 typ relay rport 50000 raddr 198.51.100.1",
     {"r1", 1, "udp", 41885439, "203.0.113.9", 3478, "relay", "198.51.100.1", 50000, {}}},
    {"  4 1 udp 4294967295 host-1.local 65535 typ prflx\t",
     {"4", 1, "udp", 4294967295u, "host-1.local", 65535, "prflx", {}, {}, {}}},
    {"5 1 udp 1 192.0.2.5 1 typ host lonely", {"5", 1, "udp", 1, "192.0.2.5", 1, "host", {}, {}, {{"lonely", ""}}}},
    {"az+/AZ09 1 udp 1 192.0.2.6 1 typ host", {"az+/AZ09", 1, "udp", 1, "192.0.2.6", 1, "host", {}, {}, {}}},
};

TEST(SdpCandidate, ParsesEveryShape) {
  for (const auto& [value, expected] : kCandidateCases) {
    SCOPED_TRACE(value);
    const auto c = Candidate::parse(value);
    ASSERT_TRUE(c) << c.error().debug();
    EXPECT_EQ(*c, expected);
    const auto again = Candidate::parse(c->to_value());
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(*again, *c);
  }
}

TEST(SdpCandidate, ValueIsWrittenWithoutPrefix) {
  const Candidate c{"7", 1, "udp", 100, "192.0.2.7", 7000, "srflx", "10.0.0.7", 7001, {{"generation", "0"}}};
  EXPECT_EQ(c.to_value(), "7 1 udp 100 192.0.2.7 7000 typ srflx raddr 10.0.0.7 rport 7001 generation 0");
}

TEST(SdpCandidate, MalformedValuesAreErrorsThatSayWhy) {
  const std::pair<const char*, const char*> table[] = {
      {"", "8 fields"},
      {"candidate:", "8 fields"},
      {"1 1 UDP x", "8 fields"},
      {"1 1 UDP x 192.0.2.1 5000 typ host", "priority"},
      {"1 1 UDP 4294967296 192.0.2.1 5000 typ host", "priority"},
      {"1 0 UDP 1 192.0.2.1 5000 typ host", "component"},
      {"1 257 UDP 1 192.0.2.1 5000 typ host", "component"},
      {"1 -1 UDP 1 192.0.2.1 5000 typ host", "component"},
      {"1 1 UDP 1 192.0.2.1 65536 typ host", "port"},
      {"1 1 UDP 1 192.0.2.1 +5 typ host", "port"},
      {"1 1 UDP 1 192.0.2.1 5000 type host", "typ"},
      {"1 1 UDP 1 192.0.2.1 5000 typ srflx raddr", "raddr"},
      {"1 1 UDP 1 192.0.2.1 5000 typ srflx raddr 1.2.3.4 rport x", "rport"},
      {"1 1 UDP 1 192.0.2.1 5000 typ srflx rport 99999999999999999999999", "rport"},
      {"candidate:candidate:1 1 UDP 1 192.0.2.1 5000 typ host", "foundation"},
      {"1:2 1 UDP 1 192.0.2.1 5000 typ host", "foundation"},
      {"f-1 1 UDP 1 192.0.2.1 5000 typ host", "foundation"},
      // A value with a CR inside: written last on its line, it would read back as the line's end.
      {"e 1 u 1 . 9 typ r r \r raddr 1", "CR"},
  };
  for (const auto& [value, reason] : table) {
    SCOPED_TRACE(value);
    const auto c = Candidate::parse(value);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().name(), "SdpCandidate");
    EXPECT_NE(c.error().debug().find(reason), std::string::npos) << c.error().debug();
  }
}

// ---------------------------------------------------------------------------------------------
// Malformed input gives an error that names the line and the reason.

std::string field(const rtc::Error& e, std::string_view name) {
  for (const auto& [k, v] : e.fields()) {
    if (k == name) return v;
  }
  return "<missing>";
}

// A short valid description; the bad line goes in as line 7, inside the media section.
std::string with_bad_line(std::string_view bad) {
  return crlf({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 0.0.0.0",
               bad, "a=rtpmap:111 opus/48000/2"});
}

TEST(SdpMalformed, KnownAttributesThatCannotBeReadAreErrors) {
  const std::pair<const char*, const char*> table[] = {
      {"a=rtpmap:abc", "payload type"},
      {"a=rtpmap:128 opus/48000", "payload type"},
      {"a=rtpmap:-1 opus/48000", "payload type"},
      {"a=rtpmap:111", "<encoding>"},
      {"a=rtpmap:111 opus", "<encoding>"},
      {"a=rtpmap:111 /48000", "<encoding>"},
      {"a=rtpmap:111 opus/0", "clock rate"},
      {"a=rtpmap:111 opus/99999999999", "clock rate"},
      {"a=rtpmap:111 opus/48000/0", "channel"},
      {"a=rtpmap:111 opus/48000/2/2", "channel"},
      {"a=rtpmap:111 opus/48000 extra", "<encoding>"},
      {"a=rtpmap", "needs a value"},
      {"a=fmtp:300 x=1", "payload type"},
      {"a=fmtp:", "payload type"},
      {"a=rtcp-fb:111", "feedback type"},
      {"a=rtcp-fb:** nack", "payload type"},
      {"a=extmap:0x", "extmap id"},
      {"a=extmap:0 urn:x", "extmap id"},
      {"a=extmap:256 urn:x", "extmap id"},
      {"a=extmap:4352 urn:x", "extmap id"},
      {"a=extmap:1/sideways urn:x", "direction"},
      {"a=extmap:1", "URI"},
      {"a=candidate:1 1 UDP x", "8 fields"},
      {"a=candidate:1 1 UDP x 192.0.2.1 1 typ host", "priority"},
      {"a=candidate:candidate:candidate:x 1 u 1 a 1 typ h", "foundation"},  // would lose a prefix per read
      {"a=ssrc:4294967296 cname:x", "ssrc"},
      {"a=ssrc:abc cname:x", "ssrc"},
      {"a=ssrc-group:FID 1 x", "ssrc-group"},
      {"a=ssrc-group:", "ssrc-group"},
      {"a=msid:", "msid"},
      {"a=mid:", "empty"},
      {"a=mid", "needs a value"},
      {"a=mid:0 0", "blank inside"},  // would go into a=group:BUNDLE as two tags
      {"a=mid:0\t0", "blank inside"},
      {"a=ice-ufrag: \t", "ice-ufrag must be"},
      {"a=setup:", "empty"},
      {"a=fingerprint:sha-256", "fingerprint"},
      {"a=fingerprint:sha-256 AB:CD:E", "hex"},
      {"a=fingerprint:sha-256 AB-CD", "hex"},
      {"a=fingerprint:sha-256 GG:00", "hex"},
      {"a=fingerprint:sha-256 AB:CD extra", "fingerprint"},
      {"a=", "without a name"},
      {"a=:value", "without a name"},
      {"m=audio", "m= needs"},
      {"m=audio x RTP/AVP 0", "port"},
      {"m=audio 70000 RTP/AVP 0", "port"},
      {"m=audio 9/0 RTP/AVP 0", "port count"},
      {"m=audio 9/x RTP/AVP 0", "port count"},
      {"c=", "c="},
      {"o=- 1 1 IN IP4 127.0.0.1", "second o="},
      {"hello", "<type>=<value>"},
      {" a=sendrecv", "<type>=<value>"},
      {"1=1", "<type>=<value>"},
      {"=", "<type>=<value>"},
  };
  for (const auto& [bad, reason] : table) {
    SCOPED_TRACE(bad);
    const auto parsed = parse(with_bad_line(bad));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().name(), "SdpParse");
    EXPECT_EQ(field(parsed.error(), "line"), "7");
    EXPECT_NE(field(parsed.error(), "reason").find(reason), std::string::npos) << parsed.error().debug();
  }
}

TEST(SdpMalformed, BrokenFramingIsAnError) {
  struct Case {
    std::string text;
    std::string line;
    const char* reason;
  };
  const Case table[] = {
      {"", "0", "empty"},
      {"\r\n\n  \n", "3", "empty"},
      {"o=- 1 1 IN IP4 127.0.0.1\r\nv=0\r\n", "1", "v=0"},
      {"v=1\r\n", "1", "v=0"},
      {"v=0 \r\nv=0\r\n", "2", "no o="},  // a repeated v= is an unknown line type, tolerated
      {"v=0\r\ns=-\r\n", "2", "no o="},
      {"v=0\r\nm=audio 9 RTP/AVP 0\r\n", "2", "before the o="},
      {"v=0\r\no=- 1 1 IN IP4\r\n", "2", "6 fields"},
      {"v=0\r\no=- x 1 IN IP4 127.0.0.1\r\n", "2", "64-bit"},
      {"v=0\r\no=- 1 18446744073709551616 IN IP4 127.0.0.1\r\n", "2", "64-bit"},
      {"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\na=group\r\n", "3", "needs a value"},
      {"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\na=setup:" + std::string(300, 'u') + "\r\n", "3", "too long"},
      {"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\na=ice-options:a b c d e f g h i j k l m n o p q\r\n", "3", "too many"},
  };
  for (const auto& [text, line, reason] : table) {
    SCOPED_TRACE(rtc::quote(text));
    const auto parsed = parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().name(), "SdpParse");
    EXPECT_EQ(field(parsed.error(), "line"), line) << parsed.error().debug();
    EXPECT_NE(field(parsed.error(), "reason").find(reason), std::string::npos) << parsed.error().debug();
  }
}

std::string repeated(std::string_view lines, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += lines;
  return out;
}

std::string formats(int count) {
  std::string out = "m=audio 9 RTP/AVP";
  for (int i = 0; i < count; ++i) out += " " + std::to_string(i % 128);
  return out + "\r\n";
}

// Sections, candidates and formats each cost work further on; a hostile count is refused at the
// first line past a limit far above real descriptions, however many lines follow. The error
// names the limit of sections, which an answer multiplies by its own candidates.
TEST(SdpMalformed, SectionCandidateAndFormatCountsAreBounded) {
  const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n";
  const std::string section = "m=audio 9 RTP/AVP 0\r\n";
  const std::string candidate = "a=candidate:1 1 udp 1 192.0.2.1 9 typ host\r\n";
  struct Case {
    std::string text;
    const char* line;  // nullptr: accepted
  };
  const Case table[] = {
      {head + repeated(section, 32), nullptr},
      {head + repeated(section, 33), "35"},
      {head + repeated(section, 10000), "35"},
      {head + section + repeated(candidate, 1000), nullptr},
      {head + section + repeated(candidate, 1001), "1004"},
      {head + section + repeated(candidate, 100000), "1004"},
      // Our own answer to the most sections, each with as many candidates as fit, reads back.
      {head + repeated(section + repeated(candidate, 31), 32), nullptr},
      {head + section + repeated(candidate, 500) + section + repeated(candidate, 500), nullptr},
      {head + section + repeated(candidate, 500) + section + repeated(candidate, 501), "1005"},  // over all
      {head + formats(256), nullptr},
      {head + formats(257), "3"},
      {head + formats(200000), "3"},
  };
  for (const auto& [text, line] : table) {
    SCOPED_TRACE(text.size());
    const auto parsed = parse(text);
    if (!line) {
      EXPECT_TRUE(parsed) << parsed.error().debug();
      continue;
    }
    ASSERT_FALSE(parsed);
    EXPECT_EQ(field(parsed.error(), "line"), line);
    EXPECT_NE(field(parsed.error(), "reason").find("too many"), std::string::npos) << parsed.error().debug();
  }
  const auto sections = parse(head + repeated(section, 1024));
  ASSERT_FALSE(sections);
  EXPECT_EQ(field(sections.error(), "reason"), rtc::quote("too many m= sections: the limit is 32"));
}

// ICE credentials hold to their grammar at either level (4 to 256 ice-chars for the fragment, 22
// to 256 for the password): each goes into every check we send, so one too long made a flood of
// datagrams as large as UDP allows, with content of the description's choosing.
TEST(SdpMalformed, IceCredentialsOutsideTheirGrammarAreRefusedByName) {
  const std::string pwd = "a=ice-pwd:" + std::string(22, 'p');
  struct Case {
    std::string line;
    const char* reason;  // nullptr: accepted
  };
  const Case table[] = {
      {"a=ice-ufrag:abcd", nullptr},
      {"a=ice-ufrag:" + std::string(256, 'u'), nullptr},
      {"a=ice-ufrag:aZ0+/", nullptr},
      {"a=ice-ufrag:abc", "a=ice-ufrag must be 4 to 256 characters, not 3"},
      {"a=ice-ufrag:" + std::string(257, 'u'), "a=ice-ufrag must be 4 to 256 characters, not 257"},
      {"a=ice-ufrag:" + std::string(65'000, 'u'), "a=ice-ufrag must be 4 to 256 characters, not 65000"},
      {"a=ice-ufrag:ab-cd", "a=ice-ufrag may hold only letters, digits, + and /"},
      {"a=ice-ufrag:ab\tcd", "a=ice-ufrag may hold only letters, digits, + and /"},
      {"a=ice-ufrag:ab cd", "a=ice-ufrag may hold only letters, digits, + and /"},
      {pwd, nullptr},
      {"a=ice-pwd:" + std::string(256, 'p'), nullptr},
      {"a=ice-pwd:" + std::string(21, 'p'), "a=ice-pwd must be 22 to 256 characters, not 21"},
      {"a=ice-pwd:" + std::string(257, 'p'), "a=ice-pwd must be 22 to 256 characters, not 257"},
      {"a=ice-pwd:" + std::string(21, 'p') + ":", "a=ice-pwd may hold only letters, digits, + and /"},
  };
  for (const auto& [line, reason] : table) {
    for (const bool session_level : {false, true}) {
      SCOPED_TRACE(line.substr(0, 40) + (session_level ? " (session)" : " (section)"));
      std::vector<std::string> lines = {"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0"};
      if (!session_level) lines.push_back("m=audio 9 UDP/TLS/RTP/SAVPF 111");
      lines.push_back(line);
      if (session_level) lines.push_back("m=audio 9 UDP/TLS/RTP/SAVPF 111");
      std::string text;
      for (const auto& l : lines) text += l + "\r\n";
      const auto parsed = parse(text);
      if (!reason) {
        EXPECT_TRUE(parsed) << parsed.error().debug();
        continue;
      }
      ASSERT_FALSE(parsed);
      EXPECT_EQ(field(parsed.error(), "line"), session_level ? "5" : "6");
      EXPECT_EQ(field(parsed.error(), "reason"), rtc::quote(reason));
    }
  }
}

TEST(SdpTolerance, UnknownLinesAndAttributesAreNoErrors) {
  const auto d = parsed_or_die(lf({"v=0",
                                   "o=- 1 1 IN IP4 127.0.0.1",
                                   "s=name with blanks",
                                   "i=info",
                                   "u=http://example.invalid/",
                                   "e=x@example.invalid",
                                   "p=+1 555",
                                   "b=AS:30",
                                   "t=0 0",
                                   "r=7d 1h 0 25h",
                                   "z=0 0",
                                   "k=prompt",
                                   "",
                                   "a=x-custom:anything: goes \t\r",
                                   "m=video 0 RTP/AVP 31",
                                   "b=TIAS:64000",
                                   "i=section",
                                   "c=IN IP4 233.252.0.1/127",
                                   "c=IN IP4 233.252.0.2/127",
                                   "k=clear:x",
                                   "a=flag",
                                   "a=rtcp-mux:odd"}));
  EXPECT_EQ(d.session_name, "name with blanks");
  EXPECT_EQ(d.other, (std::vector<Attribute>{{"x-custom", "anything: goes", true}}));
  ASSERT_EQ(d.media.size(), 1u);
  EXPECT_TRUE(d.media[0].rejected());
  EXPECT_EQ(d.media[0].connection, "IN IP4 233.252.0.1/127");  // the first of several layers
  EXPECT_FALSE(d.media[0].rtcp_mux);                           // a flag with a value is not that flag
  EXPECT_EQ(d.media[0].other, (std::vector<Attribute>{{"flag", "", false}, {"rtcp-mux", "odd", true}}));
}

TEST(SdpTolerance, ExplicitMonoChannelCountIsKept) {
  const auto d = parsed_or_die(crlf(
      {"v=0", "o=- 1 1 IN IP4 127.0.0.1", "m=audio 9 RTP/AVP 0 8", "a=rtpmap:0 PCMU/8000/1", "a=rtpmap:8 PCMA/8000"}));
  ASSERT_EQ(d.media.size(), 1u);
  EXPECT_EQ(d.media[0].rtpmaps[0].channels, 1);
  EXPECT_TRUE(d.media[0].rtpmaps[0].explicit_mono);
  EXPECT_FALSE(d.media[0].rtpmaps[1].explicit_mono);
  const std::string written = write(d);
  EXPECT_NE(written.find("a=rtpmap:0 PCMU/8000/1\r\n"), std::string::npos);
  EXPECT_NE(written.find("a=rtpmap:8 PCMA/8000\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The writer.

// An answer as the peer connection builds it. Lists are deliberately not in m= line order, to see
// the writer group codec lines by payload type.
SessionDescription small_answer() {
  SessionDescription d;
  d.session_id = 4611731400430051336u;
  d.session_version = 2;
  d.groups = {{"BUNDLE", {"0"}}};
  d.msid_semantics = {"*"};
  d.other = {{"x-session", "1", true}, {"extmap-allow-mixed", "", false}};
  MediaSection m;
  m.kind = "audio";
  m.protocol = "UDP/TLS/RTP/SAVPF";
  m.formats = {"111", "0"};
  m.mid = "0";
  m.ice_ufrag = "abcd";
  m.ice_pwd = "0123456789abcdefghijkl";
  m.ice_options = {"trickle"};
  m.fingerprints = {Fingerprint{"sha-256", "AA:BB:CC"}};
  m.setup = "active";
  m.direction = Direction::SendRecv;
  m.rtcp_mux = true;
  m.rtcp_rsize = true;
  m.extmaps = {{1, "", "urn:ietf:params:rtp-hdrext:sdes:mid", ""}, {2, "sendonly", "urn:x", "attr"}};
  m.msids = {{"stream", "track"}};
  m.rtpmaps = {{0, "PCMU", 8000}, {111, "opus", 48000, 2}};
  m.fmtps = {{111, "minptime=10;useinbandfec=1"}};
  m.rtcp_fbs = {{0, true, "nack", ""}, {111, false, "transport-cc", ""}};
  m.ssrcs = {{1, "cname", "norvale"}};
  m.ssrc_groups = {{"FID", {1, 2}}};
  m.candidates = {{"1", 1, "udp", 2130706431, "192.0.2.1", 50000, "host", {}, {}, {}}};
  m.end_of_candidates = true;
  m.other = {{"x-media", "", false}, {"rtcp", "9 IN IP4 0.0.0.0", true}};
  d.media.push_back(m);
  return d;
}

TEST(SdpWriter, WritesTheCanonicalOrderByteForByte) {
  EXPECT_EQ(write(small_answer()), crlf({
                                       "v=0",
                                       "o=- 4611731400430051336 2 IN IP4 127.0.0.1",
                                       "s=-",
                                       "t=0 0",
                                       "a=group:BUNDLE 0",
                                       "a=extmap-allow-mixed",
                                       "a=msid-semantic: WMS *",
                                       "a=x-session:1",
                                       "m=audio 9 UDP/TLS/RTP/SAVPF 111 0",
                                       "c=IN IP4 0.0.0.0",
                                       "a=rtcp:9 IN IP4 0.0.0.0",
                                       "a=candidate:1 1 udp 2130706431 192.0.2.1 50000 typ host",
                                       "a=end-of-candidates",
                                       "a=ice-ufrag:abcd",
                                       "a=ice-pwd:0123456789abcdefghijkl",
                                       "a=ice-options:trickle",
                                       "a=fingerprint:sha-256 AA:BB:CC",
                                       "a=setup:active",
                                       "a=mid:0",
                                       "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid",
                                       "a=extmap:2/sendonly urn:x attr",
                                       "a=sendrecv",
                                       "a=msid:stream track",
                                       "a=rtcp-mux",
                                       "a=rtcp-rsize",
                                       "a=rtpmap:111 opus/48000/2",
                                       "a=rtcp-fb:111 transport-cc",
                                       "a=fmtp:111 minptime=10;useinbandfec=1",
                                       "a=rtpmap:0 PCMU/8000",
                                       "a=rtcp-fb:* nack",
                                       "a=ssrc-group:FID 1 2",
                                       "a=ssrc:1 cname:norvale",
                                       "a=x-media",
                                   }));
}

TEST(SdpWriter, SessionLevelValuesAreWrittenOnce) {
  SessionDescription d;
  d.ice_lite = true;
  d.ice_ufrag = "sess";
  d.fingerprints = {Fingerprint{"sha-256", "01:02"}};
  d.direction = Direction::RecvOnly;
  MediaSection m;
  m.kind = "audio";
  m.protocol = "RTP/AVP";
  m.ice_lite = true;
  d.media.push_back(m);
  const std::string text = write(d);
  EXPECT_NE(text.find("t=0 0\r\na=ice-lite\r\na=ice-ufrag:sess\r\na=fingerprint:sha-256 01:02\r\na=recvonly\r\nm="),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("a=ice-lite", text.find("m=")), std::string::npos) << "ice-lite repeated in the section";
}

TEST(SdpRoundTrip, EveryFieldSurvivesWriteAndParse) {
  // small_answer() in parse order: codec lists by m= line slot, "*" feedback last, a=rtcp first.
  SessionDescription d = small_answer();
  auto& m = d.media[0];
  m.rtpmaps = {{111, "opus", 48000, 2}, {0, "PCMU", 8000, 1, true}, {96, "orphan", 90000}};
  m.rtcp_fbs = {{111, false, "transport-cc", ""}, {0, false, "ccm", "fir"}, {0, true, "nack", ""}};
  m.fmtps = {{111, "minptime=10"}, {0, ""}};
  m.formats = {"111", "0", "x-unknown"};
  m.other = {{"rtcp", "9 IN IP4 0.0.0.0", true}, {"x-media", "", false}, {"x-empty", "", true}};
  m.port = 50000;
  m.port_count = 2;
  m.connection = "IN IP6 ::1";
  m.ice_lite = true;
  m.ssrcs = {{1, "cname", "a:b c"}, {2, "", ""}, {3, "label", ""}};
  m.candidates.push_back({"tcp1", 2, "TCP", 1, "abcd.local", 9, "host", "::", 0, {{"tcptype", "so"}}});
  d.origin_username = "user";
  d.origin_address_type = "IP6";
  d.origin_address = "::1";
  d.session_name = "a session";
  d.other = {{"extmap-allow-mixed", "", false}, {"x-session", "1", true}};
  d.ice_options = {"trickle"};
  d.setup = "actpass";
  d.ice_pwd = "sessionPassword0000000000";
  MediaSection second;
  second.kind = "application";
  second.port = 0;
  second.protocol = "UDP/DTLS/SCTP";
  second.formats = {"webrtc-datachannel"};
  second.ice_options = d.ice_options;
  second.setup = d.setup;
  second.ice_pwd = d.ice_pwd;
  second.direction = Direction::Inactive;
  d.media.push_back(second);

  const std::string text = write(d);
  const auto parsed = parse(text);
  ASSERT_TRUE(parsed) << parsed.error().debug() << "\n" << text;
  EXPECT_EQ(*parsed, d) << text;
}

// ---------------------------------------------------------------------------------------------
// Hostile input: no crash, no exception, no read past the text, and whatever parses writes back
// to the same model.

void expect_stable_if_parsed(std::string_view text, int& parsed_count) {
  const auto parsed = parse(text);
  if (!parsed) return;
  ++parsed_count;
  const std::string written = write(*parsed);
  const auto again = parse(written);
  ASSERT_TRUE(again) << again.error().debug() << "\nfrom:\n" << rtc::quote(text);
  ASSERT_EQ(*again, *parsed) << rtc::quote(text);
}

TEST(SdpRobustness, SsrcAttributeNameEndsBeforeBlanksAndCarriageReturns) {
  // Found by fuzzing: "cname " was kept as it was, written at the line's end and trimmed there.
  for (const char* line : {"a=ssrc:1 cname :", "a=ssrc:1 cname\t\r:"}) {
    SCOPED_TRACE(rtc::quote(line));
    const std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\nm=audio 9 RTP/AVP 0\r\n" + std::string(line) + "\r\n";
    int parsed_count = 0;
    ASSERT_NO_FATAL_FAILURE(expect_stable_if_parsed(text, parsed_count));
    ASSERT_EQ(parsed_count, 1);
    EXPECT_EQ(parse(text)->media[0].ssrcs, std::vector<Ssrc>{(Ssrc{1, "cname", ""})});
  }
}

TEST(SdpRobustness, EveryPrefixOfAValidDescription) {
  int parsed_count = 0;
  for (std::size_t n = 0; n <= kBrowserOffer.size(); ++n) {
    // A copy of exactly n bytes with no terminator, so a read past the end leaves the allocation.
    const std::vector<char> prefix(kBrowserOffer.begin(), kBrowserOffer.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_NO_FATAL_FAILURE(expect_stable_if_parsed(std::string_view(prefix.data(), prefix.size()), parsed_count))
        << "prefix " << n;
  }
  EXPECT_GT(parsed_count, 0);
}

std::string mutate(std::string text, std::mt19937& rng) {
  using namespace std::string_view_literals;
  static constexpr std::string_view kBytes = "0123456789:/ *=\t\r\na-mcvos.\xff\x00"sv;
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::size_t edits = 1 + pick(4);
  for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = pick(text.size());
    switch (pick(5)) {
      case 0:
        text[at] = kBytes[pick(kBytes.size())];
        break;
      case 1:
        text.insert(at, 1, kBytes[pick(kBytes.size())]);
        break;
      case 2:
        text.erase(at, 1 + pick(16));
        break;
      case 3:
        text.insert(at, std::string(1 + pick(30), '9'));
        break;
      default: {  // repeat the line that holds `at` somewhere else
        const std::size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        text.insert(pick(text.size()), line);
      }
    }
  }
  return text;
}

TEST(SdpRobustness, RandomMutationsOfRealDescriptions) {
  std::mt19937 rng(20240611);
  const std::string* sources[] = {&kBrowserOffer, &kAsyncioOffer, &kGoAnswer, &kSessionLevelTransport};
  int parsed_count = 0;
  int total = 0;
  for (const auto* source : sources) {
    for (int i = 0; i < 1000; ++i, ++total) {
      const std::string text = mutate(*source, rng);
      ASSERT_NO_FATAL_FAILURE(expect_stable_if_parsed(text, parsed_count)) << "mutation " << i;
    }
  }
  // Both paths ran: some mutations still parse, some are rejected.
  EXPECT_GT(parsed_count, 0);
  EXPECT_LT(parsed_count, total);
}

}  // namespace
}  // namespace rtc::sdp
