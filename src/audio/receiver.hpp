#pragma once
// The receive half: the peer's track taken from the handler, 100 packets decoded and counted,
// and the verdict on whether any sound arrived.
#include <asio.hpp>

#include <chrono>
#include <memory>

#include "peer/handler.hpp"
#include "peer/links.hpp"
#include "session/session_error.hpp"

namespace norvale {

inline constexpr auto kRemoteTrackLimit = std::chrono::seconds(20);
inline constexpr auto kRemoteEventLimit = std::chrono::seconds(20);

// Takes the first remote track within `limit` and prints REMOTE_AUDIO_TRACK=PASS.
asio::awaitable<Outcome<RemoteTrack>> wait_remote_track(Link<RemoteTrack>::Receiver& remote_track_rx,
                                                        std::chrono::milliseconds limit = kRemoteTrackLimit);

asio::awaitable<Outcome<void>> receive_audio(RemoteTrack track,
                                             std::chrono::milliseconds event_limit = kRemoteEventLimit);

}  // namespace norvale
