#pragma once
// Answers NACKs for local streams that negotiated "nack" by resending the packets still held in
// a per-stream history of the most recent ones.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "rtc/media/interceptor.hpp"

namespace rtc {

// The last `size` packets of one stream, by sequence number.
class SendHistory {
 public:
  explicit SendHistory(std::size_t size) : slots_(size == 0 ? 1 : size) {}
  void add(const RtpPacket& packet);
  // The packet with this sequence number if it is still held.
  const RtpPacket* find(uint16_t seq) const;

 private:
  struct Slot {
    bool used = false;
    RtpPacket packet;
  };
  std::vector<Slot> slots_;
  std::optional<uint16_t> highest_;
};

class NackResponder final : public Interceptor {
 public:
  struct Config {
    std::size_t history = 1024;
  };
  NackResponder() : NackResponder(Config{}) {}
  explicit NackResponder(Config config) : config_(config) {}

  void bind_local_stream(const StreamInfo& info) override;
  void unbind_local_stream(uint32_t ssrc) override { streams_.erase(ssrc); }
  void on_outgoing_rtp(const RtpPacket& packet, Instant now) override;
  void on_incoming_rtcp(const std::vector<RtcpPacket>& packets, Instant now, InterceptorOutput& out) override;

 private:
  Config config_;
  std::map<uint32_t, SendHistory> streams_;
};

}  // namespace rtc
