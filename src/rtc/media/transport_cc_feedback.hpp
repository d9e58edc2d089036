#pragma once
// Transport-wide congestion control feedback (draft-holmer-rmcat-transport-wide-cc-extensions-01)
// for remote streams that negotiated the sequence-number header extension: arrival times of the
// packets that carry it, reported every interval in TransportLayerCc packets.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "rtc/media/feedback_interceptor.hpp"

namespace rtc {

// Arrivals of one stream not yet reported, and how far reporting has got.
class ArrivalRecorder {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A feedback packet reports at most this many received packets, keeping it well under an MTU.
  static constexpr std::size_t kMaxReceivedPerPacket = 256;
  // A jump further than this in sequence numbers is reported from the new position on.
  static constexpr int64_t kMaxGap = 1 << 14;
  // Arrivals kept while nobody polls.
  static constexpr std::size_t kMaxPending = 1 << 14;

  void record(uint16_t transport_seq, TimePoint arrival);
  bool has_pending() const { return !pending_.empty(); }
  // Feedback for everything pending, as as many packets as it takes.
  std::vector<TransportLayerCc> feedback(uint32_t sender_ssrc, uint32_t media_ssrc);

 private:
  TransportLayerCc next_packet(uint32_t sender_ssrc, uint32_t media_ssrc);

  std::optional<int64_t> highest_;    // for unwrapping the 16-bit sequence numbers
  std::optional<int64_t> next_base_;  // first sequence number not yet reported
  std::optional<TimePoint> epoch_;    // reference time zero
  std::map<int64_t, TimePoint> pending_;
  uint8_t feedback_count_ = 0;
};

class TransportCcFeedback final : public FeedbackInterceptor {
 public:
  explicit TransportCcFeedback(std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : FeedbackInterceptor(interval) {}

  void bind_remote_stream(const StreamInfo& info) override;
  void unbind_remote_stream(uint32_t ssrc) override;
  void on_incoming_rtp(const RtpPacket& packet, Instant now) override;
  void poll(Instant now, InterceptorOutput& out) override;

 private:
  struct Stream {
    uint8_t extension_id = 0;
    ArrivalRecorder recorder;
  };

  std::map<uint32_t, Stream> streams_;
};

}  // namespace rtc
