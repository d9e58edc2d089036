#pragma once
// DTLS 1.2 over the ICE transport, only to agree on SRTP keys (RFC 5764). The peer's
// certificate is self-signed; it is trusted when its fingerprint is the one the SDP announced,
// made with the same hash, checked during the handshake so that a mismatch ends it with an alert.
// It owns no socket, thread or clock: the owner passes the time into every call and calls
// handle_timeout() at next_deadline(). Events are called synchronously from start(),
// handle_datagram(), handle_timeout() and close().
#include "rtc/base/error.hpp"
#include "rtc/transport/certificate.hpp"
#include "rtc/transport/srtp_profile.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace rtc {
namespace detail {
struct DtlsConnection;
}

enum class DtlsRole { Client, Server };

class DtlsTransport {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  struct Events {
    std::function<void(std::span<const uint8_t>)> send;  // one DTLS datagram for ICE
    // Called the moment the handshake completes; install the SRTP sessions before returning,
    // or packets already queued behind this one meet no keys.
    std::function<void(SrtpKeyMaterial)> on_connected;
    std::function<void(Error)> on_failed;  // handshake failure, fingerprint mismatch, alert, time-out
    std::function<void()> on_closed;       // the peer's close_notify
  };

  static Result<std::unique_ptr<DtlsTransport>> create(std::shared_ptr<const Certificate> cert, DtlsRole role,
                                                       PeerFingerprint expected_remote_fingerprint, Events events);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // The client sends its ClientHello; the server waits. Datagrams buffered before are then read.
  // From here the handshake has a bounded time to complete before on_failed.
  void start(TimePoint now);

  // One datagram from ICE. Before start() it is buffered, not dropped.
  void handle_datagram(TimePoint now, std::span<const uint8_t> datagram);

  // Retransmits the last flight, or gives the handshake up, when their time has come.
  void handle_timeout(TimePoint now);
  std::optional<TimePoint> next_deadline() const;

  // Sends close_notify once when connected; no event follows. Harmless twice.
  void close();

 private:
  explicit DtlsTransport(std::shared_ptr<detail::DtlsConnection> connection);

  // Shared so that an event handler may destroy the transport while OpenSSL is still inside the
  // call that raised the event.
  std::shared_ptr<detail::DtlsConnection> connection_;
};

}  // namespace rtc
