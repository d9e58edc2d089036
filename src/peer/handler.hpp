#pragma once
// The peer connection's event handler: prints the state lines and passes on what the session
// flow waits for. It never waits.
#include <atomic>
#include <memory>

#include "peer/links.hpp"
#include "webrtc/event_handler.hpp"
#include "webrtc/track_remote.hpp"

namespace norvale {

using RemoteTrack = std::shared_ptr<rtc::TrackRemote>;
using ConnectedFlag = std::shared_ptr<std::atomic<bool>>;

class Handler : public rtc::PeerConnectionEventHandler {
 public:
  Handler(Link<Notice>::Sender gathering_complete_tx, Link<RemoteTrack>::Sender remote_track_tx,
          ConnectedFlag connected);

  asio::awaitable<void> on_negotiation_needed() override;
  asio::awaitable<void> on_ice_candidate(std::optional<rtc::IceCandidate> candidate) override;
  asio::awaitable<void> on_ice_candidate_error(rtc::IceCandidateError error) override;
  asio::awaitable<void> on_signaling_state_change(rtc::SignalingState state) override;
  asio::awaitable<void> on_ice_connection_state_change(rtc::IceConnectionState state) override;
  asio::awaitable<void> on_ice_gathering_state_change(rtc::IceGatheringState state) override;
  asio::awaitable<void> on_peer_connection_state_change(rtc::PeerConnectionState state) override;
  asio::awaitable<void> on_data_channel(std::shared_ptr<rtc::DataChannel> channel) override;
  asio::awaitable<void> on_track(std::shared_ptr<rtc::TrackRemote> track) override;

 private:
  Link<Notice>::Sender gathering_complete_tx_;
  Link<RemoteTrack>::Sender remote_track_tx_;
  ConnectedFlag connected_;
};

}  // namespace norvale
