#pragma once
// Replay protection as libsrtp2 keeps it by default: a window over the 128 newest packet
// indexes of a stream, for SRTP (48-bit indexes estimated from 16-bit sequence numbers) and
// SRTCP (31-bit indexes carried in the packet) alike.
#include <bitset>
#include <cstdint>

namespace rtc::srtp {

// Exhausted: the index would pass 2^48 - 1, where the transforms' 48-bit index would wrap and
// repeat a keystream (and a GCM IV) already used.
enum class ReplayVerdict { Fresh, Replayed, TooOld, Exhausted };

class ReplayWindow {
 public:
  static constexpr int64_t kSize = 128;

  // `delta` is a packet's index minus the highest index accepted so far.
  ReplayVerdict check(int64_t delta) const;
  // Records a packet that check() found fresh.
  void accept(int64_t delta);

 private:
  std::bitset<kSize> seen_;  // bit i: the highest index minus i has been accepted
};

// The packet index of an SRTP stream: rollover counter and sequence number.
class RtpIndex {
 public:
  static constexpr uint64_t kMax = (uint64_t{1} << 48) - 1;

  struct Estimate {
    uint64_t index;  // ROC << 16 | SEQ
    int64_t delta;   // index minus the highest accepted so far
  };

  // The index a sequence number most probably stands for: the one nearest the highest so far.
  Estimate estimate(uint16_t sequence) const;
  ReplayVerdict check(const Estimate& estimate) const {
    return estimate.index > kMax ? ReplayVerdict::Exhausted : window_.check(estimate.delta);
  }
  void accept(const Estimate& estimate);

 private:
  uint64_t highest_ = 0;
  ReplayWindow window_;
};

// The received indexes of an SRTCP stream.
class RtcpIndex {
 public:
  ReplayVerdict check(uint32_t index) const { return window_.check(delta(index)); }
  void accept(uint32_t index);

 private:
  int64_t delta(uint32_t index) const { return static_cast<int64_t>(index) - highest_; }
  int64_t highest_ = 0;
  ReplayWindow window_;
};

}  // namespace rtc::srtp
