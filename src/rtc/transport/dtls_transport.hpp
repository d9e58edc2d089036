#pragma once
// DTLS 1.2 over the ICE transport, only to agree on SRTP keys (RFC 5764). The peer's
// certificate is self-signed; it is trusted when its fingerprint is the one the SDP announced,
// made with the same hash, checked during the handshake so that a mismatch ends it with an alert.
// It owns no socket, thread or clock: the owner passes the time into every call and calls
// handle_timeout() at next_deadline(). What a call causes waits in two queues, records to send and
// events, until the owner polls them; an owner drains both after every call, so that the keys are
// installed before the next datagram is read.
#include "rtc/base/error.hpp"
#include "rtc/transport/certificate.hpp"
#include "rtc/transport/srtp_profile.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace rtc {
namespace detail {
struct DtlsConnection;
}

enum class DtlsRole { Client, Server };

namespace dtls {
// The handshake completed: install the SRTP sessions before the next datagram is handled, or
// packets already queued behind this one meet no keys.
struct Connected {
  SrtpKeyMaterial keys;
};
struct Failed {  // handshake failure, fingerprint mismatch, alert, time-out
  Error cause;
};
struct Closed {};  // the peer's close_notify
}  // namespace dtls

using DtlsEvent = std::variant<dtls::Connected, dtls::Failed, dtls::Closed>;

class DtlsTransport {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  static Result<std::unique_ptr<DtlsTransport>> create(std::shared_ptr<const Certificate> cert, DtlsRole role,
                                                       PeerFingerprint expected_remote_fingerprint);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // The client sends its ClientHello; the server waits. Datagrams buffered before are then read.
  // From here the handshake has a bounded time to complete before it fails.
  void start(TimePoint now);

  // One datagram from ICE. Before start() it is buffered, not dropped.
  void handle_datagram(TimePoint now, std::span<const uint8_t> datagram);

  // Retransmits the last flight, or gives the handshake up, when their time has come.
  void handle_timeout(TimePoint now);
  std::optional<TimePoint> next_deadline() const;

  // Sends close_notify once when connected; no event follows. Harmless twice.
  void close();

  // The next record to send, one datagram for ICE, in the order they were made.
  std::optional<std::vector<uint8_t>> poll_transmit();
  // The next event, in the order they happened.
  std::optional<DtlsEvent> poll_event();

 private:
  explicit DtlsTransport(std::unique_ptr<detail::DtlsConnection> connection);

  std::unique_ptr<detail::DtlsConnection> connection_;
};

}  // namespace rtc
