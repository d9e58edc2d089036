#include "rtc/media/nack_responder.hpp"

namespace rtc {

void SendHistory::add(const RtpPacket& packet) {
  const uint16_t seq = packet.header.sequence_number;
  Slot& slot = slots_[seq % slots_.size()];
  slot.used = true;
  slot.packet = packet;  // copy-assigns into the slot's buffers, which stay allocated
  if (!highest_ || static_cast<int16_t>(static_cast<uint16_t>(seq - *highest_)) > 0) highest_ = seq;
}

const RtpPacket* SendHistory::find(uint16_t seq) const {
  if (!highest_) return nullptr;
  // Only the window behind the newest packet counts; older slots may hold a lap-old packet.
  if (static_cast<uint16_t>(*highest_ - seq) >= slots_.size()) return nullptr;
  const Slot& slot = slots_[seq % slots_.size()];
  if (!slot.used || slot.packet.header.sequence_number != seq) return nullptr;
  return &slot.packet;
}

void NackResponder::bind_local_stream(const StreamInfo& info) {
  if (info.has_feedback("nack")) streams_.insert_or_assign(info.ssrc, SendHistory(config_.history));
}

void NackResponder::on_outgoing_rtp(const RtpPacket& packet, Instant) {
  auto it = streams_.find(packet.header.ssrc);
  if (it != streams_.end()) it->second.add(packet);
}

void NackResponder::on_incoming_rtcp(const std::vector<RtcpPacket>& packets, Instant, InterceptorOutput& out) {
  for (const auto& packet : packets) {
    const auto* nack = std::get_if<TransportLayerNack>(&packet);
    if (!nack) continue;
    auto it = streams_.find(nack->media_ssrc);
    if (it == streams_.end()) continue;
    for (uint16_t seq : nack->lost_sequence_numbers()) {
      if (const RtpPacket* held = it->second.find(seq)) out.rtp.push_back(*held);
    }
  }
}

}  // namespace rtc
