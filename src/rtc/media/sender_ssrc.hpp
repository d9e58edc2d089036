#pragma once
// The SSRC a processor's RTCP is sent from: the first local stream still bound, else the chain's
// fallback.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "rtc/media/interceptor.hpp"

namespace rtc {

class SenderSsrc {
 public:
  SenderSsrc() : fallback_(random_ssrc()) {}

  void attach(const ChainContext& context) { fallback_ = context.fallback_sender_ssrc; }
  void bind(uint32_t ssrc) {
    if (std::find(local_.begin(), local_.end(), ssrc) == local_.end()) local_.push_back(ssrc);
  }
  void unbind(uint32_t ssrc) { std::erase(local_, ssrc); }
  uint32_t get() const { return local_.empty() ? fallback_ : local_.front(); }

 private:
  uint32_t fallback_;
  std::vector<uint32_t> local_;
};

}  // namespace rtc
