#include "rtc/media_router.hpp"

#include <algorithm>

#include "rtc/base/polled.hpp"
#include "rtc/media/media_engine.hpp"
#include "rtc/media/rtcp_packet.hpp"

namespace rtc {

StreamInfo stream_info(uint32_t ssrc, const NegotiatedMedia& media) {
  const auto& codec = media.codecs.front();
  StreamInfo info;
  info.ssrc = ssrc;
  info.payload_type = codec.payload_type;
  info.mime_type = codec.capability.mime_type;
  info.clock_rate = codec.capability.clock_rate;
  info.channels = codec.capability.channels;
  info.rtcp_feedback = codec.capability.rtcp_feedback;
  for (const auto& x : media.extensions) {
    if (x.uri == kTransportCcUri && x.id > 0 && x.id < 256) info.transport_cc_extension_id = static_cast<uint8_t>(x.id);
  }
  return info;
}

MediaRouter::MediaRouter(InterceptorChain interceptors, TransportChain* transport,
                         std::chrono::milliseconds peer_close_grace)
    : interceptors_(std::move(interceptors)), transport_(transport), peer_close_grace_(peer_close_grace) {}

// --- tracks -----------------------------------------------------------------------------------

bool MediaRouter::has_receiver(const std::string& mid) const {
  return std::any_of(receivers_.begin(), receivers_.end(), [&](const Receiver& r) { return r.mid == mid; });
}

void MediaRouter::add_receiver(std::string mid, std::optional<uint32_t> ssrc) {
  receivers_.push_back({std::move(mid), ssrc, std::nullopt});
}

void MediaRouter::learn_ssrc(Receiver& receiver, uint32_t ssrc) {
  receiver.ssrc = ssrc;
  track_outputs_.emplace_back(routed::Ssrc{receiver.mid, ssrc});
}

void MediaRouter::output(routed::Media media) {
  if (track_outputs_.size() >= kMaxTrackOutputs) {
    ++stats_.outputs_dropped;
    return;
  }
  track_outputs_.emplace_back(std::move(media));
}

std::optional<TrackOutput> MediaRouter::poll_track_event() { return take_front(track_outputs_); }

void MediaRouter::negotiated(const std::string& mid, const NegotiatedMedia& media) {
  for (auto& r : receivers_) {
    if (r.mid != mid) continue;
    r.media = media;
    if (!r.ssrc && media.remote_ssrc) learn_ssrc(r, *media.remote_ssrc);
  }
}

bool MediaRouter::is_bound(LocalTrackId track) const {
  return std::find(bound_senders_.begin(), bound_senders_.end(), track) != bound_senders_.end();
}

SenderFilter MediaRouter::bind_sender(const LocalTrack& track, const NegotiatedMedia& media) {
  SenderFilter binding;
  for (const auto& c : media.codecs) {
    binding.payload_types.insert(c.payload_type);
    binding.payload_types.insert(c.registered_payload_type);
    if (c.registered_payload_type != c.payload_type) wire_payload_type_[c.registered_payload_type] = c.payload_type;
  }
  for (const auto& x : media.extensions) {
    if (x.id > 0 && x.id < 256) binding.extension_ids.insert(static_cast<uint8_t>(x.id));
  }
  for (const auto& e : track.info.encodings) interceptors_.bind_local_stream(stream_info(e.ssrc, media));
  bound_senders_.push_back(track.id);
  return binding;
}

void MediaRouter::on_peer_closed(Instant now) {
  if (peer_closed_ || stopped_) return;
  peer_closed_ = true;
  close_tracks_at_ = now.mono + peer_close_grace_;
}

void MediaRouter::close_remote_tracks() {
  if (tracks_closed_) return;
  tracks_closed_ = true;
  track_outputs_.emplace_back(routed::TracksClosed{});
}

void MediaRouter::stop() {
  stopped_ = true;
  close_tracks_at_.reset();
  bound_senders_.clear();
  close_remote_tracks();
}

// --- sending ----------------------------------------------------------------------------------

void MediaRouter::send_rtp(Instant now, RtpPacket packet) {
  if (stopped_ || !transport_ || !transport_->keyed()) return;
  if (auto wire = wire_payload_type_.find(packet.header.payload_type); wire != wire_payload_type_.end()) {
    packet.header.payload_type = wire->second;
  }
  interceptors_.on_outgoing_rtp(packet, now);
  send_protected_rtp(packet);
}

void MediaRouter::send_protected_rtp(const RtpPacket& packet) {
  send_buffer_.clear();
  packet.serialize_into(send_buffer_);
  transport_->send_rtp(send_buffer_);
}

Status MediaRouter::write_rtcp(const std::vector<RtcpPacket>& packets) {
  if (stopped_ || !transport_ || !transport_->keyed()) {
    return fail(Error::wrapped(ErrorCode::InvalidState, "write_rtcp before the connection is keyed"));
  }
  send_rtcp(packets);
  return {};
}

void MediaRouter::send_rtcp(const std::vector<RtcpPacket>& packets) {
  if (packets.empty() || !transport_ || !transport_->keyed()) return;
  std::vector<uint8_t> buffer;
  serialize_rtcp(packets, buffer);
  transport_->send_rtcp(buffer);
}

void MediaRouter::send_output(InterceptorOutput& out) {
  send_rtcp(out.rtcp);
  if (transport_ && transport_->keyed()) {
    for (const auto& p : out.rtp) send_protected_rtp(p);
  }
}

void MediaRouter::handle_timeout(Instant now) {
  if (stopped_) return;
  if (close_tracks_at_ && now.mono >= *close_tracks_at_) {
    close_tracks_at_.reset();
    close_remote_tracks();
  }
  if (auto due = interceptors_.next_deadline(); due && transport_ && transport_->keyed() && now.mono >= *due) {
    InterceptorOutput out;
    interceptors_.poll(now, out);
    send_output(out);
  }
}

// The interceptors' reports start with the keys: nothing of theirs could leave before.
std::optional<MediaRouter::TimePoint> MediaRouter::next_deadline() const {
  if (stopped_) return std::nullopt;
  return earlier(close_tracks_at_, transport_ && transport_->keyed() ? interceptors_.next_deadline() : std::nullopt);
}

// --- receiving --------------------------------------------------------------------------------

void MediaRouter::on_rtp(Instant now, std::vector<uint8_t> datagram) {
  auto packet = RtpPacket::parse(datagram);
  if (!packet) {
    ++stats_.rtp_malformed;
    return;
  }
  auto* route = route_for(*packet);
  if (!route) {
    ++stats_.rtp_unroutable;
    return;
  }
  const uint32_t ssrc = packet->header.ssrc;
  if (!bound_remote_ssrcs_.contains(ssrc)) {
    if (bound_remote_ssrcs_.size() >= kMaxRemoteSources) {
      ++stats_.rtp_source_limit;
      return;
    }
    bound_remote_ssrcs_.insert(ssrc);
    interceptors_.bind_remote_stream(stream_info(ssrc, *route->media));
  }
  if (!route->ssrc) learn_ssrc(*route, ssrc);
  interceptors_.on_incoming_rtp(*packet, now);
  if (!tracks_closed_) output(routed::Media{route->mid, TrackEvent{TrackEvent::Rtp{std::move(*packet)}}});
}

void MediaRouter::on_rtcp(Instant now, std::vector<uint8_t> datagram) {
  auto packets = parse_rtcp(datagram);
  if (!packets) {
    ++stats_.rtcp_malformed;
    return;
  }
  InterceptorOutput out;
  interceptors_.on_incoming_rtcp(*packets, now, out);
  send_output(out);
  // Every negotiated track hears the peer's RTCP; each queue keeps what its share has room for.
  const Receiver* last = nullptr;
  for (const auto& r : receivers_) {
    if (r.media) last = &r;
  }
  for (const auto& r : receivers_) {
    if (!r.media || tracks_closed_) continue;
    TrackEvent event{TrackEvent::Rtcp{&r == last ? std::move(*packets) : *packets}};
    output(routed::Media{r.mid, std::move(event)});
  }
}

MediaRouter::Receiver* MediaRouter::route_for(const RtpPacket& packet) {
  Receiver* fallback = nullptr;
  for (auto& r : receivers_) {
    if (!r.media) continue;
    const bool known_pt = std::any_of(r.media->codecs.begin(), r.media->codecs.end(), [&](const NegotiatedCodec& c) {
      return c.payload_type == packet.header.payload_type;
    });
    if (!known_pt) continue;
    if (r.ssrc == packet.header.ssrc) return &r;
    if (!fallback) fallback = &r;
  }
  return fallback;
}

}  // namespace rtc
