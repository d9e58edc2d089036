#include "audio/sender.hpp"

#include <cstdint>
#include <limits>

#include "audio/opus_codec.hpp"
#include "audio/tone.hpp"
#include "audio/track.hpp"
#include "console/console.hpp"
#include "peer/codecs.hpp"

namespace norvale {

namespace {
constexpr std::size_t kEncodeBufferSize = 4000;
static_assert(kEncodeBufferSize <= static_cast<std::size_t>(std::numeric_limits<opus_int32>::max()));
}  // namespace

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<Outcome<void>> send_audio(std::shared_ptr<rtc::TrackLocalStaticRtp> track, Pause pause) {
  auto encoder = make_encoder();
  if (!encoder) co_return fail(encoder.error());

  std::vector<unsigned char> encoded(kEncodeBufferSize, 0);
  std::uint64_t payload_bytes = 0;
  for (int i = 0; i < kPacketsPerRun; ++i) {
    const auto pcm = make_pcm(static_cast<std::uint64_t>(i));
    const opus_int32 length = opus_encode(encoder->get(), pcm.data(), kFrameSamplesPerChannel, encoded.data(),
                                          static_cast<opus_int32>(encoded.size()));
    if (length < 0) co_return fail(opus_failure("opus_encode", kept_opus_code(length)));
    payload_bytes += static_cast<std::uint64_t>(length);

    rtc::RtpPacket packet;
    packet.header.payload_type = kOpusPayloadType;
    packet.header.sequence_number = static_cast<uint16_t>(i);
    packet.header.timestamp = static_cast<uint32_t>(i) * kFrameSamplesPerChannel;
    packet.header.ssrc = kSendSsrc;
    packet.payload.assign(encoded.begin(), encoded.begin() + length);
    if (auto written = co_await track->write_rtp(std::move(packet)); !written) {
      co_return fail(SessionError::webrtc(written.error()));
    }
    co_await pause(kFrameDuration);
  }
  console::status("RTP_PACKETS_SENT", std::to_string(kPacketsPerRun));
  console::status("RTP_PAYLOAD_BYTES_SENT", std::to_string(payload_bytes));
  co_return Outcome<void>{};
}

}  // namespace norvale
