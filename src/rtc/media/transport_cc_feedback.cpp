#include "rtc/media/transport_cc_feedback.hpp"

#include "rtc/base/byte_io.hpp"

namespace rtc {
namespace {

// Floor division, so that times before the reference round the same way as after it.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

void ArrivalRecorder::record(uint16_t transport_seq, TimePoint arrival) {
  int64_t seq = transport_seq;
  if (highest_) seq = *highest_ + static_cast<int16_t>(static_cast<uint16_t>(transport_seq - *highest_));
  if (!highest_ || seq > *highest_) highest_ = seq;
  if (next_base_ && seq < *next_base_) return;  // already reported as lost or received
  if (!epoch_) epoch_ = arrival;
  pending_.emplace(seq, arrival);  // a duplicate keeps its first arrival
  while (pending_.size() > kMaxPending) pending_.erase(pending_.begin());
}

std::vector<TransportLayerCc> ArrivalRecorder::feedback(uint32_t sender_ssrc, uint32_t media_ssrc) {
  std::vector<TransportLayerCc> out;
  while (!pending_.empty()) out.push_back(next_packet(sender_ssrc, media_ssrc));
  return out;
}

TransportLayerCc ArrivalRecorder::next_packet(uint32_t sender_ssrc, uint32_t media_ssrc) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const int64_t first_seq = pending_.begin()->first;
  int64_t base = next_base_.value_or(first_seq);
  if (base > first_seq || first_seq - base > kMaxGap) base = first_seq;

  // The reference time is the first arrival, floored to the 64 ms grid; deltas are kept relative
  // to the rounded times already reported, so rounding never accumulates.
  const int64_t ref_units = floor_div(duration_cast<microseconds>(pending_.begin()->second - *epoch_).count(),
                                      duration_cast<microseconds>(TransportLayerCc::kReferenceTimeUnit).count());
  int64_t previous_us = ref_units * duration_cast<microseconds>(TransportLayerCc::kReferenceTimeUnit).count();

  TransportLayerCc cc;
  cc.sender_ssrc = sender_ssrc;
  cc.media_ssrc = media_ssrc;
  cc.base_sequence_number = static_cast<uint16_t>(base);
  const auto wrapped_ref = static_cast<uint32_t>(ref_units) & 0xFFFFFF;
  cc.reference_time =
      (wrapped_ref & 0x800000) ? static_cast<int32_t>(wrapped_ref) - 0x1000000 : static_cast<int32_t>(wrapped_ref);
  cc.feedback_packet_count = feedback_count_++;

  std::vector<TccStatus> statuses;
  int64_t seq = base;
  const int64_t unit_us = TransportLayerCc::kDeltaUnit.count();
  while (!pending_.empty() && cc.recv_deltas.size() < kMaxReceivedPerPacket) {
    const auto [next_seq, arrival] = *pending_.begin();
    if (next_seq - base >= 0xFFFF) break;
    const int64_t arrival_us = duration_cast<microseconds>(arrival - *epoch_).count();
    const int64_t delta = floor_div(arrival_us - previous_us, unit_us);
    TccStatus status = TccStatus::SmallDelta;
    if (delta < 0 || delta > 255) status = TccStatus::LargeDelta;
    // A delta too large for 16 bits starts a packet of its own, with a new reference time.
    if (delta < INT16_MIN || delta > INT16_MAX) break;
    statuses.insert(statuses.end(), static_cast<std::size_t>(next_seq - seq), TccStatus::NotReceived);
    statuses.push_back(status);
    cc.recv_deltas.push_back(static_cast<int32_t>(delta));
    previous_us += delta * unit_us;
    seq = next_seq + 1;
    pending_.erase(pending_.begin());
  }
  cc.packet_status_count = static_cast<uint16_t>(statuses.size());
  cc.chunks = encode_status_chunks(statuses);
  next_base_ = seq;
  return cc;
}

void TransportCcFeedback::bind_remote_stream(const StreamInfo& info) {
  if (!info.transport_cc_extension_id) return;
  streams_.insert_or_assign(info.ssrc, Stream{*info.transport_cc_extension_id, {}});
}

void TransportCcFeedback::unbind_remote_stream(uint32_t ssrc) {
  streams_.erase(ssrc);
  if (streams_.empty()) ticker_.stop();
}

void TransportCcFeedback::on_incoming_rtp(const RtpPacket& packet, Instant now) {
  auto it = streams_.find(packet.header.ssrc);
  if (it == streams_.end()) return;
  const auto ext = packet.header.get_extension(it->second.extension_id);
  if (!ext || ext->size() < 2) return;
  it->second.recorder.record(bytes::get_u16(ext->data()), now.mono);
  ticker_.start(now.mono);
}

void TransportCcFeedback::poll(Instant now, InterceptorOutput& out) {
  if (!ticker_.due(now.mono)) return;
  for (auto& [ssrc, stream] : streams_) {
    for (auto& cc : stream.recorder.feedback(sender_.get(), ssrc)) out.rtcp.emplace_back(std::move(cc));
  }
  ticker_.advance(now.mono);
}

}  // namespace rtc
