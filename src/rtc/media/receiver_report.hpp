#pragma once
// RFC 3550 receiver reports for the remote streams. The first report comes one interval after
// the first packet of any bound remote stream arrives, then one every interval, each with a
// reception report per stream that has received packets.
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "rtc/media/feedback_interceptor.hpp"

namespace rtc {

// Reception statistics of one remote stream (RFC 3550 A.1, A.3, A.8).
class ReceptionStats {
 public:
  ReceptionStats(uint32_t ssrc, uint32_t clock_rate) : ssrc_(ssrc), clock_rate_(clock_rate) {}

  void on_packet(uint16_t seq, uint32_t rtp_timestamp, std::chrono::steady_clock::time_point arrival);
  void on_sender_report(uint64_t ntp_time, std::chrono::steady_clock::time_point arrival);
  bool has_packets() const { return received_ > 0; }
  // The report for the interval since the previous one; starts the next interval.
  ReceptionReport report(std::chrono::steady_clock::time_point now);

 private:
  uint32_t ssrc_;
  uint32_t clock_rate_;
  uint16_t base_seq_ = 0;
  uint16_t max_seq_ = 0;
  uint32_t cycles_ = 0;  // wraps of the sequence number, times 65536
  int64_t received_ = 0;
  int64_t expected_prior_ = 0;
  int64_t received_prior_ = 0;
  std::optional<std::chrono::steady_clock::time_point> epoch_;
  uint32_t last_transit_ = 0;
  double jitter_ = 0;
  uint32_t last_sr_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_sr_arrival_;
};

class ReceiverReportGenerator final : public FeedbackInterceptor {
 public:
  explicit ReceiverReportGenerator(std::chrono::milliseconds interval = std::chrono::seconds(1))
      : FeedbackInterceptor(interval) {}

  void bind_remote_stream(const StreamInfo& info) override;
  void unbind_remote_stream(uint32_t ssrc) override;
  void on_incoming_rtp(const RtpPacket& packet, Instant now) override;
  void on_incoming_rtcp(const std::vector<RtcpPacket>& packets, Instant now, InterceptorOutput& out) override;
  void poll(Instant now, InterceptorOutput& out) override;

 private:
  ReceptionStats* find(uint32_t ssrc);

  // A lookup per packet that does not grow with the streams; the reports keep the bind order.
  std::unordered_map<uint32_t, ReceptionStats> streams_;
  std::vector<uint32_t> bind_order_;
};

}  // namespace rtc
