#pragma once
// What one peer connection refused, dropped or failed at, by kind and counted, from the sockets
// up to the remote tracks' queues. Nothing of it is printed; tests read it, and a diagnostic
// could show it.
#include <cstdint>
#include <map>

#include "rtc/connection_io.hpp"
#include "rtc/ice/agent.hpp"
#include "rtc/media_router.hpp"
#include "rtc/track_remote.hpp"
#include "rtc/transport_chain.hpp"

namespace rtc {

struct ConnectionStats {
  ConnectionIo::Stats sockets;
  ice::AgentStats ice;
  ChainStats transport;
  RouterStats media;
  TrackQueueStats remote_tracks;  // summed over the remote tracks; peak_bytes is the largest one's
};

}  // namespace rtc
