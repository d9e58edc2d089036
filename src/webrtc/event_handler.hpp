#pragma once
// The peer connection reports everything through this interface, from its own tasks. Every
// operation returns a task that the stack awaits; an implementation must never wait in it.
#include <asio.hpp>

#include <memory>
#include <optional>

#include "rtc/types.hpp"

namespace rtc {

class TrackRemote;

// A data channel the peer opened. This stack negotiates none, so no such event ever comes; the
// empty handle only keeps the interface's W3C shape, one operation per event.
struct DataChannel {};

class PeerConnectionEventHandler {
 public:
  virtual ~PeerConnectionEventHandler() = default;
  virtual asio::awaitable<void> on_negotiation_needed() { co_return; }
  // nullopt marks the end of the local candidates.
  virtual asio::awaitable<void> on_ice_candidate(std::optional<IceCandidate>) { co_return; }
  virtual asio::awaitable<void> on_ice_candidate_error(IceCandidateError) { co_return; }
  virtual asio::awaitable<void> on_signaling_state_change(SignalingState) { co_return; }
  virtual asio::awaitable<void> on_ice_connection_state_change(IceConnectionState) { co_return; }
  virtual asio::awaitable<void> on_ice_gathering_state_change(IceGatheringState) { co_return; }
  virtual asio::awaitable<void> on_peer_connection_state_change(PeerConnectionState) { co_return; }
  virtual asio::awaitable<void> on_data_channel(std::shared_ptr<DataChannel>) { co_return; }
  virtual asio::awaitable<void> on_track(std::shared_ptr<TrackRemote>) { co_return; }
};

}  // namespace rtc
