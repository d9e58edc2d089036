// The audio sender, the receiver and the waits around them, driven without a network: the sender
// writes into a track bound to a recording sink, the receiver reads events pushed into a track.
#include <gtest/gtest.h>
#include <opus.h>

#include <atomic>
#include <thread>

#include "../support/capture.hpp"
#include "audio/connection_wait.hpp"
#include "audio/opus_codec.hpp"
#include "audio/receiver.hpp"
#include "audio/sender.hpp"
#include "audio/tone.hpp"
#include "audio/track.hpp"
#include "webrtc/runtime.hpp"

namespace norvale {
namespace {

using testing::StdoutCapture;

template <class T>
T run(asio::awaitable<T> routine) {
  rtc::Runtime runtime(2);
  return runtime.block_on(std::move(routine));
}

class RecordingSink : public rtc::RtpSink {
 public:
  asio::awaitable<rtc::Status> send_rtp(rtc::RtpPacket packet) override {
    packets.push_back(std::move(packet));
    co_return rtc::Status{};
  }
  std::vector<rtc::RtpPacket> packets;
};

struct PauseRecorder {
  std::vector<std::chrono::milliseconds> pauses;
  std::function<void(std::size_t)> on_pause;
  Pause pause() {
    return [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
      pauses.push_back(d);
      if (on_pause) on_pause(pauses.size());
      co_return;
    };
  }
};

void bind_to_sink(rtc::TrackLocalStaticRtp& track, const std::shared_ptr<RecordingSink>& sink) {
  rtc::SenderBinding binding;
  binding.sink = sink;
  binding.payload_types = {111};
  track.bind(binding);
}

std::vector<std::vector<uint8_t>> encode_frames(int count, bool silent) {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < count; ++i) {
    auto pcm = make_pcm(static_cast<uint64_t>(i));
    if (silent) std::fill(pcm.begin(), pcm.end(), 0);
    std::vector<uint8_t> buf(4000);
    auto n = opus_encode(enc, pcm.data(), 960, buf.data(), 4000);
    buf.resize(static_cast<std::size_t>(n));
    out.push_back(buf);
  }
  opus_encoder_destroy(enc);
  return out;
}

rtc::TrackEvent rtp_event(std::vector<uint8_t> payload, uint16_t seq = 0) {
  rtc::RtpPacket p;
  p.header.payload_type = 111;
  p.header.sequence_number = seq;
  p.payload = std::move(payload);
  return rtc::TrackEvent{rtc::TrackEvent::Rtp{std::move(p)}};
}

std::shared_ptr<rtc::TrackRemote> remote_track(asio::any_io_executor ex) {
  return std::make_shared<rtc::TrackRemote>(asio::make_strand(ex), "t", "s", std::nullopt);
}

// --- sender ---------------------------------------------------------------------------------

TEST(OpusFailure, NamesEveryLibopusCodeAndKeepsItsText) {
  const std::pair<int, const char*> codes[] = {
      {-1, "BadArg"},       {-2, "BufferTooSmall"}, {-3, "InternalError"}, {-4, "InvalidPacket"}, {-5, "Unimplemented"},
      {-6, "InvalidState"}, {-7, "AllocFail"},      {-8, "Unknown"},       {0, "Unknown"},        {3, "Unknown"}};
  for (const auto& [code, name] : codes) {
    EXPECT_EQ(opus_code_name(code), name) << code;
  }
  const auto error = opus_failure("opus_encode", -1);
  const auto& opus = std::get<SessionError::Opus>(error.kind());
  EXPECT_EQ(opus.message, "opus_encode: invalid argument");
  EXPECT_EQ(opus.code, -1);
}

TEST(SendAudio, WritesOneHundredPacedPacketsAndReportsThem) {
  auto track = make_track();
  auto sink = std::make_shared<RecordingSink>();
  bind_to_sink(*track, sink);
  PauseRecorder pauses;
  StdoutCapture out;
  auto result = run(send_audio(track, pauses.pause()));
  auto lines = out.lines();
  out.restore();

  ASSERT_TRUE(result.has_value()) << result.error().debug();
  ASSERT_EQ(sink->packets.size(), 100u);
  uint64_t bytes = 0;
  int error = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &error);
  for (std::size_t i = 0; i < sink->packets.size(); ++i) {
    const auto& h = sink->packets[i].header;
    EXPECT_EQ(h.sequence_number, i);
    EXPECT_EQ(h.timestamp, i * 960);
    EXPECT_EQ(h.ssrc, 0x13572468u);
    EXPECT_EQ(h.payload_type, 111);
    EXPECT_FALSE(h.marker);
    EXPECT_FALSE(h.extension);
    EXPECT_TRUE(h.csrcs.empty());
    const auto& payload = sink->packets[i].payload;
    bytes += payload.size();
    std::array<opus_int16, 1920> pcm{};
    EXPECT_EQ(opus_decode(dec, payload.data(), static_cast<opus_int32>(payload.size()), pcm.data(), 960, 0), 960);
  }
  opus_decoder_destroy(dec);
  EXPECT_EQ(pauses.pauses, std::vector<std::chrono::milliseconds>(100, std::chrono::milliseconds(20)));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"RTP_PACKETS_SENT=100", "RTP_PAYLOAD_BYTES_SENT=" + std::to_string(bytes)}));
}

TEST(SendAudio, UnboundTrackEndsAtTheFirstWriteWithoutLines) {
  auto track = make_track();
  PauseRecorder pauses;
  StdoutCapture out;
  auto result = run(send_audio(track, pauses.pause()));
  auto lines = out.lines();
  out.restore();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().debug(), "Other(\"track is not binding yet\")");
  EXPECT_TRUE(pauses.pauses.empty());
  EXPECT_TRUE(lines.empty());
}

TEST(LocalTrack, FiltersPacketsOutsideTheNegotiation) {
  auto track = make_track();
  auto sink = std::make_shared<RecordingSink>();
  rtc::SenderBinding binding;
  binding.sink = sink;
  binding.payload_types = {111};
  binding.extension_ids = {3};
  track->bind(binding);
  struct Case {
    uint32_t ssrc;
    uint8_t pt;
    std::optional<uint8_t> extension;
    bool sent;
  };
  const std::vector<Case> cases = {
      {0x13572468, 111, std::nullopt, true}, {0x13572469, 111, std::nullopt, false},
      {0x13572468, 96, std::nullopt, false}, {0x13572468, 111, 3, true},
      {0x13572468, 111, 5, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    rtc::RtpPacket p;
    p.header.ssrc = cases[i].ssrc;
    p.header.payload_type = cases[i].pt;
    p.header.sequence_number = static_cast<uint16_t>(i);
    if (cases[i].extension) {
      const uint8_t value[2] = {0, 1};
      ASSERT_TRUE(p.header.set_extension(*cases[i].extension, value).has_value());
    }
    auto written = run(track->write_rtp(p));
    EXPECT_TRUE(written.has_value()) << "case " << i;  // a filtered packet is not reported
  }
  std::vector<uint16_t> sent;
  for (const auto& p : sink->packets) sent.push_back(p.header.sequence_number);
  EXPECT_EQ(sent, (std::vector<uint16_t>{0, 3}));

  track->unbind();
  auto after = run(track->write_rtp(rtc::RtpPacket{}));
  ASSERT_FALSE(after.has_value());
}

// --- connection wait ------------------------------------------------------------------------

TEST(WaitConnected, CountsChecksAndPauses) {
  struct Case {
    const char* name;
    std::optional<std::size_t> set_during_pause;  // 0: already true
    bool passes;
    std::size_t pauses;
  };
  const std::vector<Case> cases = {
      {"already connected", 0, true, 0},
      {"during the 37th pause", 37, true, 37},
      {"never", std::nullopt, false, 600},
      {"during the last pause", 600, false, 600},
  };
  for (const auto& c : cases) {
    auto flag = std::make_shared<std::atomic<bool>>(c.set_during_pause == 0u);
    PauseRecorder pauses;
    pauses.on_pause = [&](std::size_t n) {
      if (c.set_during_pause && *c.set_during_pause == n) flag->store(true);
    };
    auto result = run(wait_connected(flag, pauses.pause()));
    EXPECT_EQ(result.has_value(), c.passes) << c.name;
    if (!result) {
      EXPECT_EQ(result.error().debug(), "Custom { kind: Other, error: \"WEBRTC_CONNECTION_TIMEOUT\" }");
    }
    EXPECT_EQ(pauses.pauses.size(), c.pauses) << c.name;
    for (auto d : pauses.pauses) EXPECT_EQ(d, std::chrono::milliseconds(100));
  }
}

// --- remote track wait ----------------------------------------------------------------------

TEST(WaitRemoteTrack, TakesAWaitingTrackOrReportsWhyNot) {
  rtc::Runtime runtime(2);
  auto ex = runtime.executor();
  {
    auto [tx, rx] = Link<RemoteTrack>::make(ex);
    ASSERT_TRUE(tx.try_send(remote_track(ex)));
    StdoutCapture out;
    auto result = runtime.block_on(wait_remote_track(rx, std::chrono::milliseconds(50)));
    auto lines = out.lines();
    out.restore();
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(lines, std::vector<std::string>{"REMOTE_AUDIO_TRACK=PASS"});
  }
  {
    auto [tx, rx] = Link<RemoteTrack>::make(ex);
    auto result = runtime.block_on(wait_remote_track(rx, std::chrono::milliseconds(50)));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_program(ProgramError::RemoteTrackTimeout));
  }
  {
    auto link = Link<RemoteTrack>::make(ex);
    auto rx = std::move(link.second);
    { auto tx = std::move(link.first); }  // the handler went with its peer connection
    auto result = runtime.block_on(wait_remote_track(rx, std::chrono::seconds(5)));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_program(ProgramError::RemoteTrackChannelClosed));
  }
}

// A wait on the track that runs out of time must not end the track's event stream.
TEST(RemoteTrack, ATimedOutWaitLeavesTheStreamOpen) {
  rtc::Runtime runtime(2);
  auto track = remote_track(runtime.executor());
  auto first = runtime.block_on(receive_audio(track, std::chrono::milliseconds(20)));
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().is_program(ProgramError::RemoteRtpTimeout));
  track->push(rtc::TrackEvent{rtc::TrackEvent::Mute{}});
  track->close();
  auto event = runtime.block_on(track->next_event());
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(std::holds_alternative<rtc::TrackEvent::Mute>(event->value));
  EXPECT_FALSE(runtime.block_on(track->next_event()).has_value());
}

// --- receiver -------------------------------------------------------------------------------

struct ReceiveRun {
  Outcome<void> result;
  std::vector<std::string> lines;
};

ReceiveRun receive(const std::function<void(rtc::TrackRemote&)>& feed,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  rtc::Runtime runtime(2);
  auto track = remote_track(runtime.executor());
  feed(*track);
  StdoutCapture out;
  auto result = runtime.block_on(receive_audio(track, limit));
  return {std::move(result), out.lines()};
}

TEST(ReceiveAudio, CountsDecodesAndPassesOnTheTone) {
  auto frames = encode_frames(100, false);
  uint64_t bytes = 0;
  auto run_ = receive([&](rtc::TrackRemote& t) {
    t.push(rtc::TrackEvent{rtc::TrackEvent::Open{}});
    for (std::size_t i = 0; i < frames.size(); ++i) {
      bytes += frames[i].size();
      t.push(rtp_event(frames[i], static_cast<uint16_t>(i)));
      if (i == 10) t.push(rtc::TrackEvent{rtc::TrackEvent::Rtcp{}});
      if (i == 20) t.push(rtc::TrackEvent{rtc::TrackEvent::Ended{}});  // not the end of the stream
    }
  });
  ASSERT_TRUE(run_.result.has_value()) << run_.result.error().debug();
  ASSERT_EQ(run_.lines.size(), 4u);
  EXPECT_EQ(run_.lines[0], "RTP_PACKETS_RECEIVED=100");
  EXPECT_EQ(run_.lines[1], "RTP_PAYLOAD_BYTES_RECEIVED=" + std::to_string(bytes));
  EXPECT_EQ(run_.lines[2], "OPUS_DECODED_SAMPLES=192000");
  EXPECT_NE(run_.lines[3], "OPUS_DECODED_NONZERO_SAMPLES=0");
}

TEST(ReceiveAudio, FailureCases) {
  auto silence = encode_frames(100, true);
  auto tone = encode_frames(100, false);
  struct Case {
    const char* name;
    std::function<void(rtc::TrackRemote&)> feed;
    std::string error;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"digital silence",
       [&](rtc::TrackRemote& t) {
         for (auto& f : silence) t.push(rtp_event(f));
       },
       "Custom { kind: Other, error: \"REMOTE_OPUS_SIGNAL_NOT_ESTABLISHED\" }", 4},
      {"stream closed after 99",
       [&](rtc::TrackRemote& t) {
         for (int i = 0; i < 99; ++i) t.push(rtp_event(tone[static_cast<std::size_t>(i)]));
         t.close();
       },
       "Custom { kind: Other, error: \"REMOTE_TRACK_ENDED\" }", 0},
      {"nothing after 99",
       [&](rtc::TrackRemote& t) {
         for (int i = 0; i < 99; ++i) t.push(rtp_event(tone[static_cast<std::size_t>(i)]));
       },
       "Custom { kind: Other, error: \"REMOTE_RTP_TIMEOUT\" }", 0},
      {"corrupted packet",
       [&](rtc::TrackRemote& t) {
         t.push(rtp_event({0xff, 0xff, 0xff}));
       },
       "Error { function: \"opus_decode\", code: InvalidPacket }", 0},
  };
  for (const auto& c : cases) {
    auto r = receive(c.feed, std::chrono::milliseconds(200));
    ASSERT_FALSE(r.result.has_value()) << c.name;
    EXPECT_EQ(r.result.error().debug(), c.error) << c.name;
    EXPECT_EQ(r.lines.size(), c.lines) << c.name;
  }
}

// Reports keep arriving while the peer lives; only audio may hold the limit off, or a run that
// lost one packet would never end.
TEST(ReceiveAudio, ReportsAfterTheLastPacketDoNotHoldOffTheLimit) {
  const auto limit = std::chrono::milliseconds(300);
  auto tone = encode_frames(99, false);
  rtc::Runtime runtime(2);
  auto strand = asio::make_strand(runtime.executor());
  auto track = std::make_shared<rtc::TrackRemote>(strand, "t", "s", std::nullopt);
  for (auto& f : tone) track->push(rtp_event(f));
  // A report every tenth of the limit, for up to twenty limits.
  std::atomic<bool> stop = false;
  bool reports_ran_out = true;
  std::thread reports([&] {
    for (int i = 0; i < 200; ++i) {
      if (stop) {
        reports_ran_out = false;
        return;
      }
      asio::post(strand, [track] { track->push(rtc::TrackEvent{rtc::TrackEvent::Rtcp{}}); });
      std::this_thread::sleep_for(limit / 10);
    }
  });
  StdoutCapture out;
  auto result = runtime.block_on(receive_audio(track, limit));
  stop = true;
  reports.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_program(ProgramError::RemoteRtpTimeout));
  EXPECT_TRUE(out.lines().empty());
  EXPECT_FALSE(reports_ran_out) << "the wait lasted as long as reports kept coming";
}

TEST(ReceiveAudio, LongFramesDoNotFitAndEmptyPayloadsAreConcealed) {
  // 60 ms of audio in one packet: more than the 960-sample buffer holds.
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
  std::vector<int16_t> pcm(2880 * 2, 1000);
  std::vector<uint8_t> buf(4000);
  auto n = opus_encode(enc, pcm.data(), 2880, buf.data(), 4000);
  opus_encoder_destroy(enc);
  buf.resize(static_cast<std::size_t>(n));
  auto r = receive([&](rtc::TrackRemote& t) { t.push(rtp_event(buf)); });
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error().debug(), "Error { function: \"opus_decode\", code: BufferTooSmall }");

  auto tone = encode_frames(99, false);
  auto ok = receive([&](rtc::TrackRemote& t) {
    t.push(rtp_event({}));
    for (auto& f : tone) t.push(rtp_event(f));
  });
  ASSERT_TRUE(ok.result.has_value());
  EXPECT_EQ(ok.lines[2], "OPUS_DECODED_SAMPLES=192000");
}

}  // namespace
}  // namespace norvale
