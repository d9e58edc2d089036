#include "rtc/media/sender_report.hpp"

#include <algorithm>

#include "rtc/media/media_time.hpp"

namespace rtc {

void SenderReportGenerator::bind_local_stream(const StreamInfo& info) {
  std::erase_if(streams_, [&](const Stream& s) { return s.ssrc == info.ssrc; });
  Stream stream;
  stream.ssrc = info.ssrc;
  stream.clock_rate = info.clock_rate;
  streams_.push_back(stream);
}

void SenderReportGenerator::unbind_local_stream(uint32_t ssrc) {
  std::erase_if(streams_, [&](const Stream& s) { return s.ssrc == ssrc; });
  if (streams_.empty()) ticker_.stop();
}

void SenderReportGenerator::on_outgoing_rtp(const RtpPacket& packet, Instant now) {
  auto it =
      std::find_if(streams_.begin(), streams_.end(), [&](const Stream& s) { return s.ssrc == packet.header.ssrc; });
  if (it == streams_.end()) return;
  it->sent = true;
  it->last_timestamp = packet.header.timestamp;
  it->last_sent = now.mono;
  it->packets += 1;
  it->octets += static_cast<uint32_t>(packet.payload.size());
  ticker_.start(now.mono);
}

void SenderReportGenerator::poll(Instant now, InterceptorOutput& out) {
  if (!ticker_.due(now.mono)) return;
  const uint64_t ntp = to_ntp(now.wall);
  for (const Stream& s : streams_) {
    if (!s.sent) continue;
    // The media clock reading at `now`, extrapolated from the last packet sent.
    const auto elapsed = static_cast<uint32_t>(to_clock_units(now.mono - s.last_sent, s.clock_rate));
    SenderReport sr;
    sr.ssrc = s.ssrc;
    sr.ntp_time = ntp;
    sr.rtp_time = s.last_timestamp + elapsed;
    sr.packet_count = s.packets;
    sr.octet_count = s.octets;
    out.rtcp.emplace_back(std::move(sr));
  }
  ticker_.advance(now.mono);
}

}  // namespace rtc
