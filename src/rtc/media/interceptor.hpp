#pragma once
// RTP/RTCP processors that sit between a track and the transport. The peer connection calls a
// chain of them on one strand with the time passed in: they never sleep, start timers or lock;
// the caller polls them when next_deadline() comes and sends what they put into the output.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/media/instant.hpp"
#include "rtc/media/media_engine.hpp"
#include "rtc/media/rtcp_packet.hpp"
#include "rtc/media/rtp_packet.hpp"

namespace rtc {

struct StreamInfo {
  uint32_t ssrc = 0;
  uint8_t payload_type = 0;
  std::string mime_type;
  uint32_t clock_rate = 0;
  uint16_t channels = 0;
  std::vector<RtcpFeedback> rtcp_feedback;  // as negotiated
  std::optional<uint8_t> transport_cc_extension_id;

  bool has_feedback(std::string_view type, std::string_view parameter = {}) const;
};

struct InterceptorOutput {
  std::vector<RtcpPacket> rtcp;
  std::vector<RtpPacket> rtp;  // retransmissions, sent as they are
};

// What every processor of one chain shares.
struct ChainContext {
  // The SSRC that RTCP from a chain without a local stream is sent from: random, nonzero, fixed
  // for the chain's life.
  uint32_t fallback_sender_ssrc = 1;
};

class Interceptor {
 public:
  virtual ~Interceptor() = default;
  // Called once when the processor joins a chain.
  virtual void attach(const ChainContext&) {}
  virtual void bind_local_stream(const StreamInfo&) {}
  virtual void unbind_local_stream(uint32_t /*ssrc*/) {}
  virtual void bind_remote_stream(const StreamInfo&) {}
  virtual void unbind_remote_stream(uint32_t /*ssrc*/) {}
  // After it is decided to send the packet, before SRTP.
  virtual void on_outgoing_rtp(const RtpPacket&, Instant) {}
  // After SRTP, for packets of any stream.
  virtual void on_incoming_rtp(const RtpPacket&, Instant) {}
  virtual void on_incoming_rtcp(const std::vector<RtcpPacket>&, Instant, InterceptorOutput&) {}
  // Appends the periodic output due at `now`; nothing when nothing is due.
  virtual void poll(Instant, InterceptorOutput&) {}
  // When poll next has something to do; nullopt while idle.
  virtual std::optional<std::chrono::steady_clock::time_point> next_deadline() const { return std::nullopt; }
};

// Processors called in the order they were added. A chain is itself a processor.
class InterceptorChain final : public Interceptor {
 public:
  InterceptorChain();  // draws a random fallback sender SSRC
  explicit InterceptorChain(ChainContext context) : context_(context) {}
  InterceptorChain(InterceptorChain&&) = default;
  InterceptorChain& operator=(InterceptorChain&&) = default;

  void add(std::unique_ptr<Interceptor> interceptor);
  std::size_t size() const { return interceptors_.size(); }
  const ChainContext& context() const { return context_; }

  void attach(const ChainContext& context) override;
  void bind_local_stream(const StreamInfo& info) override;
  void unbind_local_stream(uint32_t ssrc) override;
  void bind_remote_stream(const StreamInfo& info) override;
  void unbind_remote_stream(uint32_t ssrc) override;
  void on_outgoing_rtp(const RtpPacket& packet, Instant now) override;
  void on_incoming_rtp(const RtpPacket& packet, Instant now) override;
  void on_incoming_rtcp(const std::vector<RtcpPacket>& packets, Instant now, InterceptorOutput& out) override;
  void poll(Instant now, InterceptorOutput& out) override;
  std::optional<std::chrono::steady_clock::time_point> next_deadline() const override;

 private:
  ChainContext context_;
  std::vector<std::unique_ptr<Interceptor>> interceptors_;
};

// Factories for the processors of a peer connection; each build() makes a fresh chain.
class InterceptorRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Interceptor>()>;

  void add(Factory factory) { factories_.push_back(std::move(factory)); }
  std::size_t size() const { return factories_.size(); }
  InterceptorChain build() const;

 private:
  std::vector<Factory> factories_;
};

// A random nonzero SSRC.
uint32_t random_ssrc();

// The standard set-up of a peer connection's processing. Registers, in order: video "nack" and
// "nack pli" feedback; the mid, rtp-stream-id and repaired-rtp-stream-id header extensions for
// video; video "transport-cc" feedback and the transport-wide sequence-number extension; then
// audio "transport-cc" feedback and the same extension for audio. Feedback reaches only codecs
// registered before this call. Then adds the processors in chain order: NACK generator, NACK
// responder, receiver reports (1 s), sender reports (1 s), transport-wide CC feedback (100 ms).
// Defined in default_interceptors.cpp.
rtc::Result<InterceptorRegistry> register_default_interceptors(InterceptorRegistry registry, MediaEngine& engine);

}  // namespace rtc
