#pragma once
// Asks the sender to repeat missing packets (RFC 4585 generic NACK) for remote streams that
// negotiated "nack": every interval, one NACK per stream listing what is missing from the recent
// history of sequence numbers.
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "rtc/media/feedback_interceptor.hpp"

namespace rtc {

// Which of the last `size` sequence numbers of a stream arrived. Sequence numbers are unwrapped
// to 64 bits so that gaps and reordering across the 16-bit wrap need no special cases.
class ReceiveLog {
 public:
  explicit ReceiveLog(std::size_t size);
  void add(uint16_t seq);
  // Missing sequence numbers from the oldest tracked to the highest received, in order.
  std::vector<uint16_t> missing() const;

 private:
  std::size_t slot(int64_t seq) const {
    const auto n = static_cast<int64_t>(received_.size());
    return static_cast<std::size_t>((seq % n + n) % n);
  }
  bool test(int64_t seq) const { return received_[slot(seq)]; }
  void set(int64_t seq, bool value) { received_[slot(seq)] = value; }

  std::vector<bool> received_;
  bool started_ = false;
  int64_t first_ = 0;  // lowest sequence number seen since start
  int64_t highest_ = 0;
};

class NackGenerator final : public FeedbackInterceptor {
 public:
  struct Config {
    std::chrono::milliseconds interval{100};
    std::size_t history = 512;
  };
  NackGenerator() : NackGenerator(Config{}) {}
  explicit NackGenerator(Config config) : FeedbackInterceptor(config.interval), config_(config) {}

  void bind_remote_stream(const StreamInfo& info) override;
  void unbind_remote_stream(uint32_t ssrc) override;
  void on_incoming_rtp(const RtpPacket& packet, Instant now) override;
  void poll(Instant now, InterceptorOutput& out) override;

 private:
  Config config_;
  std::map<uint32_t, ReceiveLog> streams_;
};

}  // namespace rtc
