#include "rtc/media/interceptor.hpp"

#include <algorithm>

#include "rtc/base/random.hpp"

namespace rtc {

bool StreamInfo::has_feedback(std::string_view type, std::string_view parameter) const {
  return std::any_of(rtcp_feedback.begin(), rtcp_feedback.end(),
                     [&](const RtcpFeedback& fb) { return fb.type == type && fb.parameter == parameter; });
}

uint32_t random_ssrc() {
  for (;;) {
    if (const uint32_t ssrc = random::u32(); ssrc != 0) return ssrc;
  }
}

InterceptorChain::InterceptorChain() : context_{random_ssrc()} {}

void InterceptorChain::add(std::unique_ptr<Interceptor> interceptor) {
  if (!interceptor) return;
  interceptor->attach(context_);
  interceptors_.push_back(std::move(interceptor));
}

void InterceptorChain::attach(const ChainContext& context) {
  context_ = context;
  for (auto& i : interceptors_) i->attach(context_);
}

void InterceptorChain::bind_local_stream(const StreamInfo& info) {
  for (auto& i : interceptors_) i->bind_local_stream(info);
}

void InterceptorChain::unbind_local_stream(uint32_t ssrc) {
  for (auto& i : interceptors_) i->unbind_local_stream(ssrc);
}

void InterceptorChain::bind_remote_stream(const StreamInfo& info) {
  for (auto& i : interceptors_) i->bind_remote_stream(info);
}

void InterceptorChain::unbind_remote_stream(uint32_t ssrc) {
  for (auto& i : interceptors_) i->unbind_remote_stream(ssrc);
}

void InterceptorChain::on_outgoing_rtp(const RtpPacket& packet, Instant now) {
  for (auto& i : interceptors_) i->on_outgoing_rtp(packet, now);
}

void InterceptorChain::on_incoming_rtp(const RtpPacket& packet, Instant now) {
  for (auto& i : interceptors_) i->on_incoming_rtp(packet, now);
}

void InterceptorChain::on_incoming_rtcp(const std::vector<RtcpPacket>& packets, Instant now, InterceptorOutput& out) {
  for (auto& i : interceptors_) i->on_incoming_rtcp(packets, now, out);
}

void InterceptorChain::poll(Instant now, InterceptorOutput& out) {
  for (auto& i : interceptors_) i->poll(now, out);
}

std::optional<std::chrono::steady_clock::time_point> InterceptorChain::next_deadline() const {
  Deadline earliest;
  for (const auto& i : interceptors_) earliest = earlier(earliest, i->next_deadline());
  return earliest;
}

InterceptorChain InterceptorRegistry::build() const {
  InterceptorChain chain;
  for (const auto& factory : factories_) chain.add(factory());
  return chain;
}

}  // namespace rtc
