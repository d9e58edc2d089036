#include "rtc/transport/srtp_replay.hpp"

namespace rtc::srtp {

ReplayVerdict ReplayWindow::check(int64_t delta) const {
  if (delta > 0) return ReplayVerdict::Fresh;
  if (-delta >= kSize) return ReplayVerdict::TooOld;
  return seen_.test(static_cast<std::size_t>(-delta)) ? ReplayVerdict::Replayed : ReplayVerdict::Fresh;
}

void ReplayWindow::accept(int64_t delta) {
  if (delta > 0) {
    seen_ = delta >= kSize ? std::bitset<kSize>() : seen_ << static_cast<std::size_t>(delta);
    seen_.set(0);
  } else if (-delta < kSize) {
    seen_.set(static_cast<std::size_t>(-delta));
  }
}

RtpIndex::Estimate RtpIndex::estimate(uint16_t sequence) const {
  constexpr int64_t kHalf = 1 << 15;
  constexpr int64_t kWrap = 1 << 16;
  const auto local_sequence = static_cast<int64_t>(highest_ & 0xffff);
  const int64_t local_roc = static_cast<int64_t>(highest_ >> 16);
  // While the highest index is still in the first half of the first cycle, a "previous cycle"
  // does not exist: the rollover counter stays 0.
  if (highest_ <= static_cast<uint64_t>(kHalf)) return {sequence, sequence - local_sequence};
  int64_t roc = local_roc;
  int64_t delta = sequence - local_sequence;
  if (local_sequence < kHalf) {
    if (delta > kHalf) {
      roc = local_roc - 1;
      delta -= kWrap;
    }
  } else if (local_sequence - kHalf > sequence) {
    roc = local_roc + 1;
    delta += kWrap;
  }
  return {static_cast<uint64_t>(roc) << 16 | sequence, delta};
}

void RtpIndex::accept(const Estimate& estimate) {
  if (estimate.delta > 0) highest_ = estimate.index;
  window_.accept(estimate.delta);
}

void RtcpIndex::accept(uint32_t index) {
  const int64_t d = delta(index);
  if (d > 0) highest_ = index;
  window_.accept(d);
}

}  // namespace rtc::srtp
