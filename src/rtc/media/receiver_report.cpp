#include "rtc/media/receiver_report.hpp"

#include <algorithm>
#include <cmath>

#include "rtc/media/media_time.hpp"

namespace rtc {

void ReceptionStats::on_packet(uint16_t seq, uint32_t rtp_timestamp, std::chrono::steady_clock::time_point arrival) {
  if (received_ == 0) {
    base_seq_ = max_seq_ = seq;
  } else if (static_cast<uint16_t>(seq - max_seq_) < 0x8000) {
    // In order, possibly after a gap; anything else is a late or repeated packet.
    if (seq < max_seq_) cycles_ += 65536;
    max_seq_ = seq;
  }
  ++received_;

  // Interarrival jitter: the arrival time in the stream's clock, minus its timestamp.
  if (!epoch_) epoch_ = arrival;
  const auto arrival_units = static_cast<uint32_t>(to_clock_units(arrival - *epoch_, clock_rate_));
  const uint32_t transit = arrival_units - rtp_timestamp;
  if (received_ > 1) {
    const double d = std::abs(static_cast<double>(static_cast<int32_t>(transit - last_transit_)));
    jitter_ += (d - jitter_) / 16.0;
  }
  last_transit_ = transit;
}

void ReceptionStats::on_sender_report(uint64_t ntp_time, std::chrono::steady_clock::time_point arrival) {
  last_sr_ = ntp_middle(ntp_time);
  last_sr_arrival_ = arrival;
}

ReceptionReport ReceptionStats::report(std::chrono::steady_clock::time_point now) {
  const int64_t extended_max = int64_t{cycles_} + max_seq_;
  const int64_t expected = extended_max - base_seq_ + 1;
  const int64_t expected_interval = expected - expected_prior_;
  const int64_t lost_interval = expected_interval - (received_ - received_prior_);
  expected_prior_ = expected;
  received_prior_ = received_;

  ReceptionReport r;
  r.ssrc = ssrc_;
  if (expected_interval > 0 && lost_interval > 0) {
    r.fraction_lost = static_cast<uint8_t>(std::min<int64_t>(255, (lost_interval << 8) / expected_interval));
  }
  r.cumulative_lost = static_cast<int32_t>(std::clamp<int64_t>(expected - received_, -0x800000, 0x7FFFFF));
  r.extended_highest_sequence = static_cast<uint32_t>(extended_max);
  r.jitter = static_cast<uint32_t>(jitter_);
  if (last_sr_arrival_) {
    r.last_sender_report = last_sr_;
    r.delay_since_last_sender_report = static_cast<uint32_t>(to_clock_units(now - *last_sr_arrival_, 65536));
  }
  return r;
}

ReceptionStats* ReceiverReportGenerator::find(uint32_t ssrc) {
  auto it = streams_.find(ssrc);
  return it == streams_.end() ? nullptr : &it->second;
}

void ReceiverReportGenerator::bind_remote_stream(const StreamInfo& info) {
  if (auto* stats = find(info.ssrc)) {
    *stats = ReceptionStats(info.ssrc, info.clock_rate);
  } else {
    streams_.emplace(info.ssrc, ReceptionStats(info.ssrc, info.clock_rate));
    bind_order_.push_back(info.ssrc);
  }
}

void ReceiverReportGenerator::unbind_remote_stream(uint32_t ssrc) {
  if (streams_.erase(ssrc)) std::erase(bind_order_, ssrc);
  if (streams_.empty()) ticker_.stop();
}

void ReceiverReportGenerator::on_incoming_rtp(const RtpPacket& packet, Instant now) {
  auto* stats = find(packet.header.ssrc);
  if (!stats) return;
  stats->on_packet(packet.header.sequence_number, packet.header.timestamp, now.mono);
  ticker_.start(now.mono);
}

void ReceiverReportGenerator::on_incoming_rtcp(const std::vector<RtcpPacket>& packets, Instant now,
                                               InterceptorOutput&) {
  for (const auto& packet : packets) {
    if (const auto* sr = std::get_if<SenderReport>(&packet)) {
      if (auto* stats = find(sr->ssrc)) stats->on_sender_report(sr->ntp_time, now.mono);
    }
  }
}

void ReceiverReportGenerator::poll(Instant now, InterceptorOutput& out) {
  if (!ticker_.due(now.mono)) return;
  ReceiverReport rr{sender_.get(), {}, {}};
  for (const uint32_t ssrc : bind_order_) {
    auto& stats = streams_.at(ssrc);
    if (!stats.has_packets()) continue;
    rr.reports.push_back(stats.report(now.mono));
    if (rr.reports.size() == kMaxRtcpCount) {
      out.rtcp.emplace_back(std::move(rr));
      rr = ReceiverReport{sender_.get(), {}, {}};
    }
  }
  if (!rr.reports.empty()) out.rtcp.emplace_back(std::move(rr));
  ticker_.advance(now.mono);
}

}  // namespace rtc
