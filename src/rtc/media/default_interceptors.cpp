#include "rtc/media/interceptor.hpp"

#include "rtc/media/nack_generator.hpp"
#include "rtc/media/nack_responder.hpp"
#include "rtc/media/receiver_report.hpp"
#include "rtc/media/sender_report.hpp"
#include "rtc/media/transport_cc_feedback.hpp"

namespace rtc {

Result<InterceptorRegistry> register_default_interceptors(InterceptorRegistry registry, MediaEngine& engine) {
  engine.register_feedback(RtcpFeedback{"nack", ""}, CodecKind::Video);
  engine.register_feedback(RtcpFeedback{"nack", "pli"}, CodecKind::Video);
  for (std::string_view uri : {kSdesMidUri, kSdesRtpStreamIdUri, kSdesRepairedRtpStreamIdUri}) {
    if (auto s = engine.register_header_extension(std::string(uri), CodecKind::Video); !s) return fail(s.error());
  }
  for (CodecKind kind : {CodecKind::Video, CodecKind::Audio}) {
    engine.register_feedback(RtcpFeedback{"transport-cc", ""}, kind);
    if (auto s = engine.register_header_extension(std::string(kTransportCcUri), kind); !s) return fail(s.error());
  }

  registry.add([] { return std::make_unique<NackGenerator>(); });
  registry.add([] { return std::make_unique<NackResponder>(); });
  registry.add([] { return std::make_unique<ReceiverReportGenerator>(std::chrono::seconds(1)); });
  registry.add([] { return std::make_unique<SenderReportGenerator>(std::chrono::seconds(1)); });
  registry.add([] { return std::make_unique<TransportCcFeedback>(std::chrono::milliseconds(100)); });
  return registry;
}

}  // namespace rtc
