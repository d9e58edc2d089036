#pragma once
// The peer's tracks as the application reads them: what the media router gives for them, pushed
// into each track's queue, which holds it within its bounds until it is read. On the
// connection's strand.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtc/media_router.hpp"
#include "webrtc/track_remote.hpp"

namespace rtc {

class RemoteTracks {
 public:
  // The track of section `mid`; the router has a receiver for it.
  void add(std::string mid, std::shared_ptr<TrackRemote> track);

  // Everything the router has for the tracks; after every call into it.
  void take(MediaRouter& router);
  void deliver(TrackOutput output);

  // The queues, summed (peak_bytes: the largest of them).
  TrackQueueStats queue_stats() const;

 private:
  TrackRemote* find(const std::string& mid) const;

  std::vector<std::pair<std::string, std::shared_ptr<TrackRemote>>> tracks_;
};

}  // namespace rtc
