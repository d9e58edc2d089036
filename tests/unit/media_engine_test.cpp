#include "rtc/media/media_engine.hpp"

#include <gtest/gtest.h>

#include "rtc/media/interceptor.hpp"
#include "rtc/media/nack_generator.hpp"
#include "rtc/media/nack_responder.hpp"
#include "rtc/media/receiver_report.hpp"
#include "rtc/media/sender_report.hpp"
#include "rtc/media/transport_cc_feedback.hpp"

namespace rtc {
namespace {

RtpCodecParameters opus() {
  RtpCodecParameters codec;
  codec.capability.mime_type = "audio/opus";
  codec.capability.clock_rate = 48000;
  codec.capability.channels = 2;
  codec.payload_type = 111;
  return codec;
}

RtpCodecParameters vp8() {
  RtpCodecParameters codec;
  codec.capability.mime_type = "video/VP8";
  codec.capability.clock_rate = 90000;
  codec.payload_type = 96;
  return codec;
}

class DefaultSetUp : public ::testing::Test {
 protected:
  MediaEngine engine;

  void run_default_set_up() {
    auto registry = register_default_interceptors(InterceptorRegistry{}, engine);
    ASSERT_TRUE(registry) << registry.error().debug();
  }
};

TEST_F(DefaultSetUp, CodecRegisteredFirstGainsTransportCcFeedbackOnly) {
  ASSERT_TRUE(engine.register_codec(opus(), CodecKind::Audio));
  run_default_set_up();
  ASSERT_EQ(engine.codecs(CodecKind::Audio).size(), 1u);
  EXPECT_EQ(engine.codecs(CodecKind::Audio)[0].capability.rtcp_feedback,
            (std::vector<RtcpFeedback>{{"transport-cc", ""}}));
  EXPECT_TRUE(engine.codecs(CodecKind::Video).empty());
}

TEST_F(DefaultSetUp, CodecRegisteredAfterwardsGainsNoFeedback) {
  run_default_set_up();
  ASSERT_TRUE(engine.register_codec(opus(), CodecKind::Audio));
  EXPECT_TRUE(engine.codecs(CodecKind::Audio)[0].capability.rtcp_feedback.empty());
}

TEST_F(DefaultSetUp, VideoCodecGainsTheVideoFeedbackInOrder) {
  ASSERT_TRUE(engine.register_codec(vp8(), CodecKind::Video));
  ASSERT_TRUE(engine.register_codec(opus(), CodecKind::Audio));
  run_default_set_up();
  EXPECT_EQ(engine.codecs(CodecKind::Video)[0].capability.rtcp_feedback,
            (std::vector<RtcpFeedback>{{"nack", ""}, {"nack", "pli"}, {"transport-cc", ""}}));
}

TEST_F(DefaultSetUp, HeaderExtensionsAreVideoExceptTransportCcWhichIsBoth) {
  run_default_set_up();
  EXPECT_EQ(engine.header_extensions(), (std::vector<HeaderExtensionRegistration>{
                                            {std::string(kSdesMidUri), false, true},
                                            {std::string(kSdesRtpStreamIdUri), false, true},
                                            {std::string(kSdesRepairedRtpStreamIdUri), false, true},
                                            {std::string(kTransportCcUri), true, true},
                                        }));
}

TEST_F(DefaultSetUp, ChainHoldsTheFiveProcessorsInOrder) {
  InterceptorRegistry existing;
  existing.add([] { return std::make_unique<Interceptor>(); });
  auto registry = register_default_interceptors(std::move(existing), engine);
  ASSERT_TRUE(registry) << registry.error().debug();
  ASSERT_EQ(registry->size(), 6u);  // what was there stays first

  // Order shows in the output: a chain with one remote and one local stream, polled once a
  // second has passed, yields receiver report, then sender report, then transport-cc feedback.
  InterceptorChain chain = registry->build();
  EXPECT_EQ(chain.size(), 6u);
  StreamInfo remote{.ssrc = 7,
                    .payload_type = 111,
                    .mime_type = "audio/opus",
                    .clock_rate = 48000,
                    .channels = 2,
                    .rtcp_feedback = {{"nack", ""}},
                    .transport_cc_extension_id = 4};
  StreamInfo local = remote;
  local.ssrc = 8;
  chain.bind_remote_stream(remote);
  chain.bind_local_stream(local);
  Instant t{};
  RtpPacket in;
  in.header.ssrc = 7;
  const uint8_t transport_seq[] = {0, 1};
  ASSERT_TRUE(in.header.set_extension(4, transport_seq));
  chain.on_incoming_rtp(in, t);
  in.header.sequence_number = 2;  // 1 missing: the NACK generator speaks first
  chain.on_incoming_rtp(in, t);
  RtpPacket outgoing;
  outgoing.header.ssrc = 8;
  chain.on_outgoing_rtp(outgoing, t);
  InterceptorOutput out;
  chain.poll(t + std::chrono::seconds(1), out);
  ASSERT_EQ(out.rtcp.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<TransportLayerNack>(out.rtcp[0]));
  EXPECT_TRUE(std::holds_alternative<ReceiverReport>(out.rtcp[1]));
  EXPECT_TRUE(std::holds_alternative<SenderReport>(out.rtcp[2]));
  EXPECT_TRUE(std::holds_alternative<TransportLayerCc>(out.rtcp[3]));
}

TEST(MediaEngineRegistration, SameExtensionWithAnotherKindMarksBoth) {
  MediaEngine engine;
  ASSERT_TRUE(engine.register_header_extension("urn:a", CodecKind::Video));
  ASSERT_TRUE(engine.register_header_extension("urn:b", CodecKind::Video));
  ASSERT_TRUE(engine.register_header_extension("urn:a", CodecKind::Audio));
  ASSERT_TRUE(engine.register_header_extension("urn:a", CodecKind::Audio));
  EXPECT_EQ(engine.header_extensions(),
            (std::vector<HeaderExtensionRegistration>{{"urn:a", true, true}, {"urn:b", false, true}}));
}

TEST(MediaEngineRegistration, RefusalsNameWhatWasRefused) {
  struct Case {
    const char* name;
    RtpCodecParameters codec;
    CodecKind kind;
    const char* error;
  };
  RtpCodecParameters high = opus();
  high.payload_type = 128;
  RtpCodecParameters taken = opus();
  taken.capability.mime_type = "audio/PCMU";
  const Case cases[] = {
      {"unspecified kind", opus(), CodecKind::Unspecified, "CodecKindUnspecified"},
      {"payload type above 127", high, CodecKind::Audio, "PayloadTypeOutOfRange"},
      {"payload type taken", taken, CodecKind::Audio, "PayloadTypeTaken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaEngine engine;
    ASSERT_TRUE(engine.register_codec(opus(), CodecKind::Audio));
    const auto refused = engine.register_codec(c.codec, c.kind);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().name(), c.error);
    EXPECT_NE(refused.error().debug().find(c.codec.capability.mime_type), std::string::npos) << refused.error().debug();
    EXPECT_EQ(engine.codecs(CodecKind::Audio).size(), 1u);
  }
}

TEST(MediaEngineRegistration, SamePayloadTypeIsFreeInTheOtherKind) {
  MediaEngine engine;
  ASSERT_TRUE(engine.register_codec(opus(), CodecKind::Audio));
  RtpCodecParameters video = vp8();
  video.payload_type = 111;
  EXPECT_TRUE(engine.register_codec(video, CodecKind::Video));
  EXPECT_EQ(engine.find_codec(CodecKind::Video, 111)->capability.mime_type, "video/VP8");
  EXPECT_EQ(engine.find_codec(CodecKind::Audio, 111)->capability.mime_type, "audio/opus");
  EXPECT_EQ(engine.find_codec(CodecKind::Audio, 96), nullptr);
  EXPECT_TRUE(engine.codecs(CodecKind::Unspecified).empty());
}

TEST(MediaEngineRegistration, HeaderExtensionsStopAtFourteenAndNeedAKind) {
  MediaEngine engine;
  for (int i = 0; i < 14; ++i)
    ASSERT_TRUE(engine.register_header_extension("urn:x" + std::to_string(i), CodecKind::Audio));
  const auto over = engine.register_header_extension("urn:x14", CodecKind::Audio);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().name(), "HeaderExtensionLimit");
  EXPECT_TRUE(engine.register_header_extension("urn:x3", CodecKind::Video));  // not new: still fine
  const auto kindless = engine.register_header_extension("urn:x3", CodecKind::Unspecified);
  ASSERT_FALSE(kindless);
  EXPECT_EQ(kindless.error().name(), "HeaderExtensionKindUnspecified");
}

TEST(MediaEngineRegistration, FeedbackGoesToItsKindOnceEach) {
  MediaEngine engine;
  ASSERT_TRUE(engine.register_codec(opus(), CodecKind::Audio));
  ASSERT_TRUE(engine.register_codec(vp8(), CodecKind::Video));
  engine.register_feedback({"nack", ""}, CodecKind::Video);
  engine.register_feedback({"nack", ""}, CodecKind::Video);
  engine.register_feedback({"ccm", "fir"}, CodecKind::Unspecified);
  EXPECT_TRUE(engine.codecs(CodecKind::Audio)[0].capability.rtcp_feedback.empty());
  EXPECT_EQ(engine.codecs(CodecKind::Video)[0].capability.rtcp_feedback, (std::vector<RtcpFeedback>{{"nack", ""}}));
}

}  // namespace
}  // namespace rtc
