#pragma once
// The common part of the processors that send periodic RTCP about remote streams: their cadence,
// and the SSRC they send from, which follows the local streams bound to the chain.
#include <chrono>
#include <cstdint>
#include <optional>

#include "rtc/media/interceptor.hpp"
#include "rtc/media/sender_ssrc.hpp"
#include "rtc/media/ticker.hpp"

namespace rtc {

class FeedbackInterceptor : public Interceptor {
 public:
  void attach(const ChainContext& context) final { sender_.attach(context); }
  void bind_local_stream(const StreamInfo& info) final { sender_.bind(info.ssrc); }
  void unbind_local_stream(uint32_t ssrc) final { sender_.unbind(ssrc); }
  std::optional<std::chrono::steady_clock::time_point> next_deadline() const final { return ticker_.next(); }

 protected:
  explicit FeedbackInterceptor(std::chrono::steady_clock::duration interval) : ticker_(interval) {}

  Ticker ticker_;
  SenderSsrc sender_;
};

}  // namespace rtc
