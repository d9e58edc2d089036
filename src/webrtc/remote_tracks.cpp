/*
 * Hands the media router's outputs to the remote tracks by their section's mid and sums the
 * queues' statistics. A track must be added before output for it arrives, because deliver()
 * discards what matches no track.
 */
#include "webrtc/remote_tracks.hpp"

#include <algorithm>

namespace rtc {

void RemoteTracks::add(std::string mid, std::shared_ptr<TrackRemote> track) {
  tracks_.emplace_back(std::move(mid), std::move(track));
}

TrackRemote* RemoteTracks::find(const std::string& mid) const {
  for (const auto& [m, track] : tracks_) {
    if (m == mid) return track.get();
  }
  return nullptr;
}

void RemoteTracks::take(MediaRouter& router) {
  while (auto output = router.poll_track_event()) deliver(std::move(*output));
}

void RemoteTracks::deliver(TrackOutput output) {
  if (auto* media = std::get_if<routed::Media>(&output)) {
    if (auto* track = find(media->mid)) track->push(std::move(media->event));
  } else if (const auto* ssrc = std::get_if<routed::Ssrc>(&output)) {
    if (auto* track = find(ssrc->mid)) track->set_ssrc(ssrc->ssrc);
  } else {
    // The remaining kind closes every track; they stay in the list, so queue_stats() still counts
    // them.
    for (auto& [mid, track] : tracks_) track->close();
  }
}

TrackQueueStats RemoteTracks::queue_stats() const {
  TrackQueueStats sum;
  for (const auto& [mid, track] : tracks_) {
    const auto& q = track->queue_stats();
    sum.dropped_rtp += q.dropped_rtp;
    sum.dropped_rtcp += q.dropped_rtcp;
    sum.dropped_other += q.dropped_other;
    sum.queued_bytes += q.queued_bytes;
    // Peaks of 300 and 500 bytes give 500, not 800, as the queues need not peak together.
    sum.peak_bytes = std::max(sum.peak_bytes, q.peak_bytes);
  }
  return sum;
}

}  // namespace rtc
