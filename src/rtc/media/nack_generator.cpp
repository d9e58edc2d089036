#include "rtc/media/nack_generator.hpp"

namespace rtc {

ReceiveLog::ReceiveLog(std::size_t size) : received_(size == 0 ? 1 : size, false) {}

void ReceiveLog::add(uint16_t seq) {
  if (!started_) {
    started_ = true;
    first_ = highest_ = seq;
    set(seq, true);
    return;
  }
  const int64_t n = static_cast<int64_t>(received_.size());
  const int64_t u = highest_ + static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(highest_)));
  if (u > highest_) {
    // Everything skipped over is now missing; slots beyond one lap are all reused anyway.
    for (int64_t s = std::max(highest_ + 1, u - n + 1); s < u; ++s) set(s, false);
    set(u, true);
    highest_ = u;
  } else if (u > highest_ - n) {
    set(u, true);
    if (u < first_) first_ = u;
  }
}

std::vector<uint16_t> ReceiveLog::missing() const {
  std::vector<uint16_t> out;
  if (!started_) return out;
  const int64_t n = static_cast<int64_t>(received_.size());
  for (int64_t s = std::max(first_, highest_ - n + 1); s < highest_; ++s) {
    if (!test(s)) out.push_back(static_cast<uint16_t>(s));
  }
  return out;
}

void NackGenerator::bind_remote_stream(const StreamInfo& info) {
  if (info.has_feedback("nack")) streams_.insert_or_assign(info.ssrc, ReceiveLog(config_.history));
}

void NackGenerator::unbind_remote_stream(uint32_t ssrc) {
  streams_.erase(ssrc);
  if (streams_.empty()) ticker_.stop();
}

void NackGenerator::on_incoming_rtp(const RtpPacket& packet, Instant now) {
  auto it = streams_.find(packet.header.ssrc);
  if (it == streams_.end()) return;
  it->second.add(packet.header.sequence_number);
  ticker_.start(now.mono);
}

void NackGenerator::poll(Instant now, InterceptorOutput& out) {
  if (!ticker_.due(now.mono)) return;
  for (const auto& [ssrc, log] : streams_) {
    const auto lost = log.missing();
    if (lost.empty()) continue;
    out.rtcp.emplace_back(TransportLayerNack{sender_.get(), ssrc, TransportLayerNack::pairs_from(lost)});
  }
  ticker_.advance(now.mono);
}

}  // namespace rtc
