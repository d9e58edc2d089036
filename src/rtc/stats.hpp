#pragma once
// What one peer connection refused, dropped or failed at, by kind and counted, from the sockets
// up to the remote tracks' queues. Nothing of it is printed; tests read it, and a diagnostic
// could show it.
#include <cstdint>
#include <map>

#include "rtc/ice/agent.hpp"
#include "rtc/media_router.hpp"
#include "rtc/track_event.hpp"
#include "rtc/transport_chain.hpp"

namespace rtc {

// Datagrams the system would not send (a route that went away, a full buffer), by its error
// code, and receives that failed.
struct SocketStats {
  std::map<int, uint64_t> send_errors;
  std::map<int, uint64_t> receive_errors;
};

struct ConnectionStats {
  SocketStats sockets;
  ice::AgentStats ice;
  ChainStats transport;
  RouterStats media;
  TrackQueueStats remote_tracks;  // summed over the remote tracks; peak_bytes is the largest one's
};

}  // namespace rtc
