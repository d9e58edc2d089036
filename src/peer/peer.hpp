#pragma once
// Assembly of the one peer connection of a run and the links its handler reports through.
#include <asio.hpp>

#include <memory>

#include "peer/handler.hpp"
#include "session/session_error.hpp"
#include "webrtc/peer_connection.hpp"

namespace norvale {

struct Peer {
  std::shared_ptr<rtc::PeerConnection> connection;
  Link<Notice>::Receiver gathering_complete_rx;
  Link<RemoteTrack>::Receiver remote_track_rx;
  ConnectedFlag connected;
};

// The configuration: one STUN server, nothing else.
rtc::Configuration peer_configuration();

// What the stack is built with: the codec table (peer/codecs.hpp), and the default interceptors
// its codec asks for. Also what the simulated connections of the tests are built with.
struct MediaStack {
  rtc::MediaEngine engine;
  rtc::InterceptorRegistry registry;
};
rtc::Result<MediaStack> build_media_stack();

asio::awaitable<Outcome<Peer>> build_peer();

}  // namespace norvale
