#include "audio/receiver.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "audio/opus_codec.hpp"
#include "audio/sender.hpp"
#include "audio/tone.hpp"
#include "console/console.hpp"

namespace norvale {

asio::awaitable<Outcome<RemoteTrack>> wait_remote_track(Link<RemoteTrack>::Receiver& remote_track_rx,
                                                        std::chrono::milliseconds limit) {
  auto first = co_await remote_track_rx.receive_until(Link<RemoteTrack>::Clock::now() + limit);
  if (!first) co_return fail(SessionError::program("REMOTE_TRACK_TIMEOUT"));
  auto& track = *first;
  if (!track) co_return fail(SessionError::program("REMOTE_TRACK_CHANNEL_CLOSED"));
  console::status("REMOTE_AUDIO_TRACK", "PASS");
  co_return std::move(*track);
}

asio::awaitable<Outcome<void>> receive_audio(RemoteTrack track, std::chrono::milliseconds event_limit) {
  auto decoder = make_decoder();
  if (!decoder) co_return fail(decoder.error());

  std::array<opus_int16, kFrameValues> pcm{};
  std::uint64_t packets = 0;
  std::uint64_t payload_bytes = 0;
  std::uint64_t decoded_samples = 0;
  std::uint64_t nonzero_samples = 0;
  // The limit restarts only with audio: reports keep coming once a second while the peer lives,
  // so a limit that every event restarted would never run out after a lost packet.
  auto deadline = rtc::TrackRemote::Clock::now() + event_limit;
  while (packets < static_cast<std::uint64_t>(kPacketsPerRun)) {
    auto next = co_await track->next_event_until(deadline);
    if (!next) co_return fail(SessionError::program("REMOTE_RTP_TIMEOUT"));
    auto& event = *next;
    if (!event) co_return fail(SessionError::program("REMOTE_TRACK_ENDED"));
    auto* rtp = std::get_if<rtc::TrackEvent::Rtp>(&event->value);
    if (!rtp) continue;  // reports are not audio
    deadline = rtc::TrackRemote::Clock::now() + event_limit;

    const auto& payload = rtp->packet.payload;
    packets += 1;
    payload_bytes += payload.size();
    // An empty payload is decoded as a lost frame, which libopus conceals.
    const int samples = opus_decode(decoder->get(), payload.empty() ? nullptr : payload.data(),
                                    static_cast<opus_int32>(payload.size()), pcm.data(), kFrameSamplesPerChannel, 0);
    if (samples < 0) co_return fail(SessionError::opus("opus_decode", kept_opus_code(samples)));
    decoded_samples += static_cast<std::uint64_t>(samples) * kToneChannels;
    const auto values = std::min<std::size_t>(static_cast<std::size_t>(samples) * kToneChannels, pcm.size());
    nonzero_samples += static_cast<std::uint64_t>(std::count_if(
        pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(values), [](opus_int16 v) { return v != 0; }));
  }
  console::status("RTP_PACKETS_RECEIVED", std::to_string(packets));
  console::status("RTP_PAYLOAD_BYTES_RECEIVED", std::to_string(payload_bytes));
  console::status("OPUS_DECODED_SAMPLES", std::to_string(decoded_samples));
  console::status("OPUS_DECODED_NONZERO_SAMPLES", std::to_string(nonzero_samples));
  if (packets != static_cast<std::uint64_t>(kPacketsPerRun) || nonzero_samples == 0) {
    co_return fail(SessionError::program("REMOTE_OPUS_SIGNAL_NOT_ESTABLISHED"));
  }
  co_return Outcome<void>{};
}

}  // namespace norvale
