#include "peer/handler.hpp"

#include "console/console.hpp"

namespace norvale {

Handler::Handler(Link<Notice>::Sender gathering_complete_tx, Link<RemoteTrack>::Sender remote_track_tx,
                 ConnectedFlag connected)
    : gathering_complete_tx_(std::move(gathering_complete_tx)),
      remote_track_tx_(std::move(remote_track_tx)),
      connected_(std::move(connected)) {}

asio::awaitable<void> Handler::on_negotiation_needed() { co_return; }

// Candidates travel inside the description read back after gathering, not one by one.
asio::awaitable<void> Handler::on_ice_candidate(std::optional<rtc::IceCandidate>) { co_return; }

asio::awaitable<void> Handler::on_ice_candidate_error(rtc::IceCandidateError) { co_return; }

asio::awaitable<void> Handler::on_signaling_state_change(rtc::SignalingState) { co_return; }

asio::awaitable<void> Handler::on_ice_connection_state_change(rtc::IceConnectionState) { co_return; }

asio::awaitable<void> Handler::on_ice_gathering_state_change(rtc::IceGatheringState state) {
  // The line comes first, so the flow never acts on an event whose line is not yet written.
  console::status("ICE_GATHERING_STATE", rtc::to_string(state));
  if (state == rtc::IceGatheringState::Complete) gathering_complete_tx_.try_send(Notice{});
  co_return;
}

asio::awaitable<void> Handler::on_peer_connection_state_change(rtc::PeerConnectionState state) {
  console::status("CONNECTION_STATE", rtc::to_string(state));
  if (state == rtc::PeerConnectionState::Connected) connected_->store(true, std::memory_order_seq_cst);
  co_return;
}

asio::awaitable<void> Handler::on_data_channel(std::shared_ptr<rtc::DataChannel>) { co_return; }

asio::awaitable<void> Handler::on_track(std::shared_ptr<rtc::TrackRemote> track) {
  console::line("REMOTE_TRACK=OBSERVED");
  // A second track finds the channel full and is released here.
  remote_track_tx_.try_send(std::move(track));
  co_return;
}

}  // namespace norvale
