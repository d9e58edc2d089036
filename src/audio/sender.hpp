#pragma once
// The transmit half of the link test: 100 Opus frames of the tone as paced RTP packets.
#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "session/session_error.hpp"
#include "webrtc/track_local.hpp"

namespace norvale {

inline constexpr int kPacketsPerRun = 100;

// Suspends the calling task for the given time; tests put a recorder in its place.
using Pause = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration);

asio::awaitable<Outcome<void>> send_audio(std::shared_ptr<rtc::TrackLocalStaticRtp> track, Pause pause = sleep_for);

}  // namespace norvale
