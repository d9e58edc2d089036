// The peer set-up of a run: the codec table and its feedback, the descriptions it yields, and
// the event handler's lines and links.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../support/capture.hpp"
#include "audio/track.hpp"
#include "console/banner.hpp"
#include "peer/codecs.hpp"
#include "peer/handler.hpp"
#include "peer/peer.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/negotiation.hpp"
#include "rtc/sdp/sdp.hpp"
#include "webrtc/runtime.hpp"

namespace norvale {
namespace {

using testing::StdoutCapture;

rtc::MediaEngine configured_engine() {
  auto engine = build_codec_table();
  EXPECT_TRUE(engine.has_value());
  auto registry = rtc::register_default_interceptors(rtc::InterceptorRegistry{}, *engine);
  EXPECT_TRUE(registry.has_value());
  return std::move(*engine);
}

std::vector<std::string> sdp_lines(const std::string& sdp) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < sdp.size()) {
    auto end = sdp.find("\r\n", start);
    out.push_back(sdp.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
               [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  return out;
}

TEST(CodecTable, OpusCarriesTransportCcAloneAndOrderMatters) {
  auto engine = configured_engine();
  const auto& audio = engine.codecs(rtc::CodecKind::Audio);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].payload_type, 111);
  EXPECT_EQ(audio[0].capability.mime_type, "audio/opus");
  EXPECT_EQ(audio[0].capability.clock_rate, 48000u);
  EXPECT_EQ(audio[0].capability.channels, 2);
  EXPECT_EQ(audio[0].capability.sdp_fmtp_line, "");
  EXPECT_EQ(audio[0].capability.rtcp_feedback, (std::vector<rtc::RtcpFeedback>{{"transport-cc", ""}}));
  EXPECT_TRUE(engine.codecs(rtc::CodecKind::Video).empty());

  // Set up first, codec second: the codec misses the feedback registered before it.
  rtc::MediaEngine reversed;
  ASSERT_TRUE(rtc::register_default_interceptors(rtc::InterceptorRegistry{}, reversed).has_value());
  ASSERT_TRUE(reversed.register_codec({opus_capability(), 111, ""}, rtc::CodecKind::Audio).has_value());
  EXPECT_TRUE(reversed.codecs(rtc::CodecKind::Audio)[0].capability.rtcp_feedback.empty());
}

TEST(Configuration, HoldsTheBannersStunServerAndNothingElse) {
  const auto configuration = peer_configuration();
  ASSERT_EQ(configuration.ice_servers.size(), 1u);
  const auto& server = configuration.ice_servers[0];
  const std::string shown = banner_lines()[6];
  ASSERT_EQ(shown.rfind("STUN_SERVER=", 0), 0u);
  EXPECT_EQ(server.urls, std::vector<std::string>{"stun:" + shown.substr(std::string("STUN_SERVER=").size())});
  EXPECT_EQ(server.username, "");
  EXPECT_EQ(server.credential, "");
}

TEST(Descriptions, OfferCarriesOneOpusTrackWithTransportCc) {
  auto engine = configured_engine();
  rtc::SessionIdentity identity{42, 1, "cname-x"};
  std::vector<rtc::LocalTransceiver> transceivers{
      {"0", rtc::MediaKind::Audio, rtc::RtpTransceiverDirection::Sendrecv, rtc::LocalTrack{0, make_track()->info()}}};
  rtc::LocalTransport transport{"ufrag",
                                "pwd",
                                "AA:BB",
                                rtc::DtlsSetup::Actpass,
                                {*rtc::Candidate::parse("1 1 UDP 2130706431 10.1.0.2 40000 typ host")},
                                true};
  auto offer = rtc::sdp::write(rtc::build_offer(engine, identity, transceivers, transport));
  auto lines = sdp_lines(offer);

  EXPECT_EQ(with_prefix(lines, "m="), std::vector<std::string>{"m=audio 9 UDP/TLS/RTP/SAVPF 111"});
  EXPECT_EQ(with_prefix(lines, "a=rtpmap:"), std::vector<std::string>{"a=rtpmap:111 opus/48000/2"});
  EXPECT_TRUE(with_prefix(lines, "a=fmtp:").empty());
  EXPECT_EQ(with_prefix(lines, "a=rtcp-fb:"), std::vector<std::string>{"a=rtcp-fb:111 transport-cc"});
  auto extmaps = with_prefix(lines, "a=extmap:");
  ASSERT_EQ(extmaps.size(), 1u);
  EXPECT_NE(extmaps[0].find(" http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"),
            std::string::npos);
  EXPECT_EQ(with_prefix(lines, "a=msid:"), std::vector<std::string>{"a=msid:norvale-stream norvale-track"});
  EXPECT_EQ(with_prefix(lines, "a=ssrc:"),
            (std::vector<std::string>{"a=ssrc:324478056 cname:cname-x",
                                      "a=ssrc:324478056 msid:norvale-stream norvale-track"}));
  for (const char* required : {"a=group:BUNDLE 0", "a=rtcp-mux", "a=ice-ufrag:ufrag", "a=ice-pwd:pwd",
                               "a=fingerprint:sha-256 AA:BB", "a=setup:actpass", "a=mid:0", "a=sendrecv",
                               "a=candidate:1 1 UDP 2130706431 10.1.0.2 40000 typ host", "a=end-of-candidates"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), required), lines.end()) << required;
  }
}

TEST(Descriptions, AnswerKeepsTheOfferersNumbersAndRefusesWhatItCannotServe) {
  const std::string offer_text =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 96 0 8\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=sendrecv\r\n"
      "a=extmap:7 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
      "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
      "a=rtcp-mux\r\na=rtpmap:96 opus/48000/2\r\na=rtcp-fb:96 transport-cc\r\na=rtcp-fb:96 nack\r\n"
      "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
      "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789012345678901\r\n"
      "a=fingerprint:sha-256 01:02\r\na=setup:actpass\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 97\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=rtpmap:97 VP8/90000\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\na=sctp-port:5000\r\n";
  auto offer = rtc::sdp::parse(offer_text);
  ASSERT_TRUE(offer.has_value()) << offer.error().debug();
  auto engine = configured_engine();
  std::vector<rtc::LocalTransceiver> transceivers{
      {"", rtc::MediaKind::Audio, rtc::RtpTransceiverDirection::Sendrecv, rtc::LocalTrack{0, make_track()->info()}}};
  rtc::LocalTransport transport{"u", "p", "AA", rtc::DtlsSetup::Active, {}, true};
  auto answer = rtc::build_answer(engine, {7, 1, "c"}, *offer, transceivers, transport);
  auto lines = sdp_lines(rtc::sdp::write(answer));

  EXPECT_EQ(with_prefix(lines, "m="),
            (std::vector<std::string>{"m=audio 9 UDP/TLS/RTP/SAVPF 96", "m=video 0 UDP/TLS/RTP/SAVPF 97",
                                      "m=application 0 UDP/DTLS/SCTP webrtc-datachannel"}));
  EXPECT_EQ(with_prefix(lines, "a=rtpmap:"), std::vector<std::string>{"a=rtpmap:96 opus/48000/2"});
  EXPECT_EQ(with_prefix(lines, "a=rtcp-fb:"), std::vector<std::string>{"a=rtcp-fb:96 transport-cc"});
  ASSERT_EQ(with_prefix(lines, "a=extmap:").size(), 1u);
  EXPECT_EQ(with_prefix(lines, "a=extmap:")[0].rfind("a=extmap:7 ", 0), 0u);
  EXPECT_EQ(with_prefix(lines, "a=group:"), std::vector<std::string>{"a=group:BUNDLE 0"});
  // Creating the answer changes nothing; applying it gives the transceiver its mid.
  EXPECT_EQ(transceivers[0].mid, "");
  rtc::match_answer_transceivers(engine, *offer, transceivers);
  ASSERT_EQ(transceivers.size(), 1u);
  EXPECT_EQ(transceivers[0].mid, "0");

  // What the pair settles: Opus under the offerer's 96, written by the application as 111.
  auto settled = rtc::negotiate(engine, "0", answer, *offer, false);
  ASSERT_TRUE(settled.has_value());
  ASSERT_EQ(settled->codecs.size(), 1u);
  EXPECT_EQ(settled->codecs[0].payload_type, 96);
  EXPECT_EQ(settled->codecs[0].registered_payload_type, 111);
  EXPECT_TRUE(settled->send);
  EXPECT_TRUE(settled->receive);
}

// A video transceiver's section offers video codecs and video extensions, never the audio ones;
// with no video codec registered it is offered refused.
TEST(Descriptions, EachOfferedSectionCarriesItsOwnKind) {
  auto engine = configured_engine();
  const std::string orientation = "urn:3gpp:video-orientation";
  ASSERT_TRUE(engine.register_header_extension(orientation, rtc::CodecKind::Video).has_value());
  std::vector<rtc::LocalTransceiver> transceivers{
      {"0", rtc::MediaKind::Audio, rtc::RtpTransceiverDirection::Sendrecv, rtc::LocalTrack{0, make_track()->info()}},
      {"1", rtc::MediaKind::Video, rtc::RtpTransceiverDirection::Recvonly, std::nullopt}};
  rtc::LocalTransport transport{"uFrg", "0123456789abcdefghijkl", "AA", rtc::DtlsSetup::Actpass, {}, false};

  auto without_video = rtc::sdp::write(rtc::build_offer(engine, {7, 1, "c"}, transceivers, transport));
  EXPECT_EQ(with_prefix(sdp_lines(without_video), "m="),
            (std::vector<std::string>{"m=audio 9 UDP/TLS/RTP/SAVPF 111", "m=video 0 UDP/TLS/RTP/SAVPF 0"}));
  EXPECT_EQ(with_prefix(sdp_lines(without_video), "a=group:"), std::vector<std::string>{"a=group:BUNDLE 0"});

  ASSERT_TRUE(engine.register_codec({{"video/VP8", 90000, 0, "", {}}, 96, ""}, rtc::CodecKind::Video).has_value());
  auto offer = rtc::sdp::parse(rtc::sdp::write(rtc::build_offer(engine, {7, 1, "c"}, transceivers, transport)));
  ASSERT_TRUE(offer.has_value());
  ASSERT_EQ(offer->media.size(), 2u);
  const auto& audio = offer->media[0];
  const auto& video = offer->media[1];
  EXPECT_EQ(video.formats, std::vector<std::string>{"96"});
  ASSERT_EQ(video.rtpmaps.size(), 1u);
  EXPECT_EQ(video.rtpmaps[0].encoding, "VP8");
  EXPECT_TRUE(std::any_of(video.extmaps.begin(), video.extmaps.end(),
                          [&](const rtc::sdp::Extmap& x) { return x.uri == orientation; }));
  EXPECT_TRUE(std::none_of(audio.extmaps.begin(), audio.extmaps.end(),
                           [&](const rtc::sdp::Extmap& x) { return x.uri == orientation; }));
  EXPECT_EQ(audio.rtpmaps.size(), 1u);
}

// --- links ----------------------------------------------------------------------------------

// A wait that runs out takes nothing, and a send from another thread ends a wait in progress
// long before its limit; a gone sender reads as the end once the item is taken.
// a=setup as written and as read back: the three roles by their exact names, anything else none.
// Of several fingerprints the strongest hash that is computed here is the one checked, whatever
// the order and the case of its name; weaker and unknown hashes count for nothing.
TEST(Descriptions, CheckedFingerprintIsTheStrongestComputedOne) {
  using H = rtc::FingerprintHash;
  const struct {
    std::vector<rtc::sdp::Fingerprint> listed;
    std::optional<std::pair<H, std::string>> checked;
  } cases[] = {
      {{{"sha-256", "A"}}, std::pair{H::Sha256, "A"}},
      {{{"sha-256", "A"}, {"sha-512", "C"}, {"sha-384", "B"}}, std::pair{H::Sha512, "C"}},
      {{{"sha-1", "X"}, {"SHA-384", "B"}, {"sha-256", "A"}}, std::pair{H::Sha384, "B"}},
      {{{"sha-1", "X"}, {"md5", "Y"}, {"sha3-512", "Z"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    rtc::sdp::MediaSection m;
    m.fingerprints = c.listed;
    const auto checked = rtc::checked_fingerprint(m);
    ASSERT_EQ(checked.has_value(), c.checked.has_value()) << c.listed.size();
    if (checked) {
      EXPECT_EQ(checked->hash, c.checked->first);
      EXPECT_EQ(checked->value, c.checked->second);
    }
  }
}

TEST(Descriptions, DtlsSetupReadsOnlyTheRolesItWrites) {
  for (const auto setup : {rtc::DtlsSetup::Actpass, rtc::DtlsSetup::Active, rtc::DtlsSetup::Passive}) {
    rtc::sdp::MediaSection m;
    m.setup = std::string(rtc::to_string(setup));
    EXPECT_EQ(rtc::dtls_setup(m), setup) << *m.setup;
  }
  const std::pair<const char*, std::optional<std::string>> unknown[] = {
      {"absent", std::nullopt}, {"holdconn", "holdconn"}, {"upper case", "ACTIVE"}};
  for (const auto& [name, value] : unknown) {
    rtc::sdp::MediaSection m;
    m.setup = value;
    EXPECT_EQ(rtc::dtls_setup(m), std::nullopt) << name;
  }
  EXPECT_EQ(rtc::to_string(rtc::DtlsSetup::Actpass), "actpass");
  EXPECT_EQ(rtc::to_string(rtc::DtlsSetup::Active), "active");
  EXPECT_EQ(rtc::to_string(rtc::DtlsSetup::Passive), "passive");
}

TEST(Link, TimedOutWaitsTakeNothingAndASendEndsAWait) {
  rtc::Runtime runtime{2};
  auto [tx, rx] = Link<int>::make(runtime.executor());
  using Clock = Link<int>::Clock;
  auto timed_out = runtime.block_on(rx.receive_until(Clock::now() + std::chrono::milliseconds(20)));
  EXPECT_FALSE(timed_out.has_value());

  ASSERT_TRUE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2));  // the link holds one item
  auto past = runtime.block_on(rx.receive_until(Clock::now() - std::chrono::seconds(1)));
  ASSERT_TRUE(past.has_value());  // an item waiting beats a deadline already gone
  EXPECT_EQ(*past, std::optional<int>(1));

  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tx.try_send(3);
    auto gone = std::move(tx);
  });
  auto woken = runtime.block_on(rx.receive_until(Clock::now() + std::chrono::seconds(60)));
  sender.join();
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(*woken, std::optional<int>(3));
  auto closed = runtime.block_on(rx.receive_until(Clock::now() + std::chrono::seconds(60)));
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, std::nullopt);
}

// --- handler --------------------------------------------------------------------------------

struct HandlerFixture {
  rtc::Runtime runtime{2};
  std::pair<Link<Notice>::Sender, Link<Notice>::Receiver> gathering = Link<Notice>::make(runtime.executor());
  std::pair<Link<RemoteTrack>::Sender, Link<RemoteTrack>::Receiver> tracks =
      Link<RemoteTrack>::make(runtime.executor());
  ConnectedFlag connected = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Handler> handler =
      std::make_unique<Handler>(std::move(gathering.first), std::move(tracks.first), connected);
};

TEST(Handler, PrintsStatesAndFeedsTheLinks) {
  HandlerFixture f;
  auto first = std::make_shared<rtc::TrackRemote>(asio::make_strand(f.runtime.executor()), "a", "s", std::nullopt);
  auto second = std::make_shared<rtc::TrackRemote>(asio::make_strand(f.runtime.executor()), "b", "s", std::nullopt);
  StdoutCapture out;
  f.runtime.block_on([&]() -> asio::awaitable<void> {
    auto& h = *f.handler;
    // Arguments are named: GCC 12 mishandles temporaries that live across a co_await.
    std::optional<rtc::IceCandidate> no_candidate;
    rtc::IceCandidateError candidate_error;
    std::shared_ptr<rtc::DataChannel> channel;
    co_await h.on_negotiation_needed();
    co_await h.on_ice_candidate(no_candidate);
    co_await h.on_ice_candidate_error(candidate_error);
    co_await h.on_signaling_state_change(rtc::SignalingState::HaveLocalOffer);
    co_await h.on_ice_connection_state_change(rtc::IceConnectionState::Checking);
    co_await h.on_data_channel(channel);
    co_await h.on_ice_gathering_state_change(rtc::IceGatheringState::Gathering);
    co_await h.on_ice_gathering_state_change(rtc::IceGatheringState::Complete);
    co_await h.on_ice_gathering_state_change(rtc::IceGatheringState::Complete);
    co_await h.on_peer_connection_state_change(rtc::PeerConnectionState::Connecting);
    co_await h.on_peer_connection_state_change(rtc::PeerConnectionState::Connected);
    co_await h.on_peer_connection_state_change(rtc::PeerConnectionState::Disconnected);
    co_await h.on_track(first);
    co_await h.on_track(second);
  }());
  auto lines = out.lines();
  out.restore();
  EXPECT_EQ(lines, (std::vector<std::string>{"ICE_GATHERING_STATE=Gathering", "ICE_GATHERING_STATE=Complete",
                                             "ICE_GATHERING_STATE=Complete", "CONNECTION_STATE=Connecting",
                                             "CONNECTION_STATE=Connected", "CONNECTION_STATE=Disconnected",
                                             "REMOTE_TRACK=OBSERVED", "REMOTE_TRACK=OBSERVED"}));
  EXPECT_TRUE(f.connected->load());  // stays set after Disconnected

  // One notice and the first track wait; the second of each was dropped. Then the handler goes
  // (with its peer connection) and the channels read as closed.
  f.handler.reset();
  f.runtime.block_on([&]() -> asio::awaitable<void> {
    EXPECT_TRUE((co_await f.gathering.second.receive()).has_value());
    EXPECT_FALSE((co_await f.gathering.second.receive()).has_value());
    auto taken = co_await f.tracks.second.receive();
    EXPECT_TRUE(taken.has_value() && *taken == first);
    EXPECT_FALSE((co_await f.tracks.second.receive()).has_value());
  }());
  EXPECT_EQ(second.use_count(), 1);  // released by the handler
}

// The session flow reads the description back on the gathering notice, so only Complete may send
// it: on any earlier state the description would go out without its candidates.
TEST(Handler, SendsTheGatheringNoticeOnCompleteAlone) {
  const std::pair<rtc::IceGatheringState, bool> cases[] = {{rtc::IceGatheringState::Unspecified, false},
                                                           {rtc::IceGatheringState::New, false},
                                                           {rtc::IceGatheringState::Gathering, false},
                                                           {rtc::IceGatheringState::Complete, true}};
  for (const auto& [state, notice] : cases) {
    SCOPED_TRACE(rtc::to_string(state));
    HandlerFixture f;
    StdoutCapture out;
    f.runtime.block_on(f.handler->on_ice_gathering_state_change(state));
    out.restore();
    f.handler.reset();  // the link reads as closed once what was sent is taken
    const bool sent = f.runtime.block_on(
        [&]() -> asio::awaitable<bool> { co_return (co_await f.gathering.second.receive()).has_value(); }());
    EXPECT_EQ(sent, notice);
  }
}

}  // namespace
}  // namespace norvale
