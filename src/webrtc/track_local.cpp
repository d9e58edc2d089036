/*
 * Filters a track's RTP packets against its negotiated binding and passes the rest to the peer
 * connection's sink. bind, unbind and write_rtp share the binding under one mutex.
 */
#include "webrtc/track_local.hpp"

#include <algorithm>

namespace rtc {

TrackLocalStaticRtp::TrackLocalStaticRtp(MediaStreamTrackInfo info) : info_(std::move(info)) {}

void TrackLocalStaticRtp::bind(SenderBinding binding) {
  std::lock_guard lock(mutex_);
  binding_ = std::move(binding);
  // Stays set after unbind, so write_rtp can tell a lost binding from one not made yet.
  was_bound_ = true;
}

void TrackLocalStaticRtp::unbind() {
  std::lock_guard lock(mutex_);
  binding_.reset();
}

bool TrackLocalStaticRtp::accepts(const RtpPacket& packet, const SenderBinding& binding) const {
  const auto& h = packet.header;
  const bool known_ssrc = std::any_of(info_.encodings.begin(), info_.encodings.end(),
                                      [&](const RtpEncoding& e) { return e.ssrc == h.ssrc; });
  if (!known_ssrc || !binding.payload_types.contains(h.payload_type)) return false;
  // True for a packet without extensions; one unknown id rejects the whole packet.
  return std::all_of(h.extensions.begin(), h.extensions.end(),
                     [&](const RtpExtension& x) { return binding.extension_ids.contains(x.id); });
}

asio::awaitable<Status> TrackLocalStaticRtp::write_rtp(RtpPacket packet) {
  std::shared_ptr<RtpSink> sink;
  {
    std::lock_guard lock(mutex_);
    if (!binding_) {
      co_return fail_other(was_bound_ ? "track is not bound to a peer connection any more"
                                      : "track is not binding yet");
    }
    // A packet the negotiation does not cover is dropped here, silently, like a stack that
    // filters at its sender.
    if (!accepts(packet, *binding_)) co_return Status{};
    // The lock ends with this block because a std::mutex must not be held across co_await, which
    // may resume on another thread. The shared_ptr keeps the sink alive through the send.
    sink = binding_->sink.lock();
  }
  if (!sink) co_return fail_other("peer connection is closed");
  co_return co_await sink->send_rtp(std::move(packet));
}

}  // namespace rtc
