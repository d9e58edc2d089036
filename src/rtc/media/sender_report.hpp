#pragma once
// RFC 3550 sender reports for the local streams. The first comes one interval after the first
// packet of any bound local stream is sent, then one per interval for every stream that has sent.
#include <chrono>
#include <cstdint>
#include <vector>

#include "rtc/media/interceptor.hpp"
#include "rtc/media/ticker.hpp"

namespace rtc {

class SenderReportGenerator final : public Interceptor {
 public:
  explicit SenderReportGenerator(std::chrono::milliseconds interval = std::chrono::seconds(1)) : ticker_(interval) {}

  void bind_local_stream(const StreamInfo& info) override;
  void unbind_local_stream(uint32_t ssrc) override;
  void on_outgoing_rtp(const RtpPacket& packet, Instant now) override;
  void poll(Instant now, InterceptorOutput& out) override;
  std::optional<std::chrono::steady_clock::time_point> next_deadline() const override { return ticker_.next(); }

 private:
  struct Stream {
    uint32_t ssrc = 0;
    uint32_t clock_rate = 0;
    bool sent = false;
    uint32_t last_timestamp = 0;
    std::chrono::steady_clock::time_point last_sent;
    uint32_t packets = 0;  // both wrap, as RFC 3550 lets them
    uint32_t octets = 0;   // payload octets only
  };

  Ticker ticker_;
  std::vector<Stream> streams_;  // in bind order
};

}  // namespace rtc
