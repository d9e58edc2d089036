#include "rtc/transport/dtls_transport.hpp"

#include "rtc/base/polled.hpp"
#include "rtc/transport/openssl_owners.hpp"

#include <openssl/err.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace rtc {
namespace {

using Clock = DtlsTransport::Clock;
using TimePoint = DtlsTransport::TimePoint;

// A lost flight is sent again after 100 ms, then after twice the last wait up to 2 s (OpenSSL's
// own first wait is 1 s), on the time the owner passes in. OpenSSL keeps its retransmission timer
// on the real clock: when the owner's time and the real clock agree, as in the program, OpenSSL
// sends the flight again itself, with new record numbers; when they do not (a simulated clock
// runs ahead), the flight goes again byte for byte. A receiver that has the first copy drops the
// second as a replay; one that lost it takes it. Either way OpenSSL gives up after 12 tries.
constexpr auto kFirstRetransmit = std::chrono::milliseconds(100);
constexpr auto kLongestRetransmit = std::chrono::seconds(2);
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
// The server sends the last flight; when the client sends its own again, ours was lost.
constexpr int kMaxLastFlightResends = 8;
constexpr long kMtu = 1200;
constexpr std::size_t kMaxEarlyDatagrams = 64;
constexpr std::size_t kReadBuffer = 2048;
constexpr int kMaxReadsPerDatagram = 16;

// Forward secrecy and AEAD only: every WebRTC peer offers these, and the CBC-SHA1 suites are the
// weaker MAC-then-encrypt construction. RSA suites stay for peers with RSA certificates (this side
// always signs with ECDSA).
constexpr char kCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384";
constexpr char kGroups[] = "X25519:P-256:P-384";
constexpr char kSrtpProfiles[] = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";
constexpr std::string_view kExporterLabel = "EXTRACTOR-dtls_srtp";

std::string_view role_name(DtlsRole role) { return role == DtlsRole::Client ? "client" : "server"; }

unsigned int on_openssl_timer(SSL* ssl, unsigned int previous_us);
int verify_peer(int, X509_STORE_CTX* store);
BIO_METHOD* datagram_sink_method();

}  // namespace

namespace detail {

struct DtlsConnection {
  enum class Phase { Idle, Handshaking, Connected, Failed, Closed };

  DtlsConnection(std::shared_ptr<const Certificate> c, DtlsRole r, PeerFingerprint expected)
      : cert(std::move(c)), role(r), expected_fingerprint(std::move(expected)) {}

  Status init();
  void start(TimePoint now);
  void receive(TimePoint now, std::span<const uint8_t> datagram);
  void on_timeout(TimePoint now);
  std::optional<TimePoint> next_deadline() const;
  void close();
  void abandon();

  void drive();
  void read_records();
  void complete_handshake();
  void track_flight(TimePoint now);
  void resend_flight();
  unsigned int restart_timer(unsigned int previous_us);
  void give_up(Error error);
  Error handshake_error();
  Error openssl_error(ErrorCode code, std::string_view call);

  std::shared_ptr<const Certificate> cert;
  DtlsRole role;
  PeerFingerprint expected_fingerprint;

  ossl::SslCtxPtr context;
  ossl::SslPtr ssl;
  BIO* incoming = nullptr;  // owned by ssl

  Phase phase = Phase::Idle;
  TimePoint handshake_deadline{};
  std::vector<std::vector<uint8_t>> early;    // datagrams that came before start()
  std::deque<std::vector<uint8_t>> outgoing;  // records to send, one datagram each
  std::deque<DtlsEvent> events;               // not yet polled

  // Our last flight, as sent, and when it goes again.
  std::vector<std::vector<uint8_t>> flight;
  bool flight_starting = false;  // OpenSSL (re)started its timer: the next record opens a flight
  bool timer_restarted = false;  // during the current call
  std::optional<TimePoint> retransmit_at;
  Clock::duration retransmit_wait{};
  int last_flight_resends = 0;
  std::string peer_fingerprint;  // as the verify callback saw it
  bool fingerprint_rejected = false;
};

Error DtlsConnection::openssl_error(ErrorCode code, std::string_view call) {
  return Error::named(
      code, {{"role", quote(role_name(role))}, {"call", quote(call)}, {"openssl", quote(ossl::take_error_text())}});
}

Status DtlsConnection::init() {
  context.reset(SSL_CTX_new(DTLS_method()));
  if (!context) return rtc::fail(openssl_error(ErrorCode::DtlsSetupFailed, "SSL_CTX_new"));
  SSL_CTX* ctx = context.get();
  // DTLS 1.2 only: the use_srtp exporter of RFC 5764 as every WebRTC peer speaks it.
  if (!SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) || !SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION)) {
    return rtc::fail(openssl_error(ErrorCode::DtlsSetupFailed, "SSL_CTX_set_proto_version"));
  }
  if (SSL_CTX_use_certificate(ctx, cert->x509()) != 1 || SSL_CTX_use_PrivateKey(ctx, cert->key()) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return rtc::fail(openssl_error(ErrorCode::DtlsSetupFailed, "SSL_CTX_use_certificate"));
  }
  if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1 || SSL_CTX_set1_groups_list(ctx, kGroups) != 1) {
    return rtc::fail(openssl_error(ErrorCode::DtlsSetupFailed, "SSL_CTX_set_cipher_list"));
  }
  if (SSL_CTX_set_tlsext_use_srtp(ctx, kSrtpProfiles) != 0) {  // 0 means success here
    return rtc::fail(openssl_error(ErrorCode::DtlsSetupFailed, "SSL_CTX_set_tlsext_use_srtp"));
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_peer);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_QUERY_MTU);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);

  ssl.reset(SSL_new(ctx));
  if (!ssl) return rtc::fail(openssl_error(ErrorCode::DtlsSetupFailed, "SSL_new"));
  SSL_set_app_data(ssl.get(), this);

  ossl::BioPtr in(BIO_new(BIO_s_mem()));
  ossl::BioPtr out(BIO_new(datagram_sink_method()));
  if (!in || !out) return rtc::fail(openssl_error(ErrorCode::DtlsSetupFailed, "BIO_new"));
  BIO_set_mem_eof_return(in.get(), -1);  // an empty buffer means "wait", not end of stream
  BIO_set_data(out.get(), this);
  incoming = in.get();
  SSL_set_bio(ssl.get(), in.release(), out.release());

  if (SSL_set_mtu(ssl.get(), kMtu) != kMtu) {  // returns the MTU it took
    return rtc::fail(openssl_error(ErrorCode::DtlsSetupFailed, "SSL_set_mtu"));
  }
  DTLS_set_timer_cb(ssl.get(), on_openssl_timer);
  if (role == DtlsRole::Client) {
    SSL_set_connect_state(ssl.get());
  } else {
    SSL_set_accept_state(ssl.get());
  }
  return {};
}

void DtlsConnection::start(TimePoint now) {
  if (phase != Phase::Idle) return;
  phase = Phase::Handshaking;
  handshake_deadline = now + kHandshakeLimit;
  drive();
  track_flight(now);
  auto buffered = std::move(early);
  early.clear();
  for (const auto& datagram : buffered) receive(now, datagram);
}

void DtlsConnection::receive(TimePoint now, std::span<const uint8_t> datagram) {
  if (datagram.empty()) return;
  switch (phase) {
    case Phase::Idle:
      if (early.size() < kMaxEarlyDatagrams) early.emplace_back(datagram.begin(), datagram.end());
      return;
    case Phase::Failed:
    case Phase::Closed:
      return;
    case Phase::Handshaking:
      break;
    case Phase::Connected: {
      // Handshake records, or the record that switches to the new keys (content types 22 and 20),
      // after the end: the client never heard our last flight and is sending its own again.
      const bool handshake_record = datagram[0] == 22 || datagram[0] == 20;
      if (handshake_record && role == DtlsRole::Server && last_flight_resends < kMaxLastFlightResends) {
        ++last_flight_resends;
        resend_flight();
      }
      break;
    }
  }
  BIO_write(incoming, datagram.data(), static_cast<int>(datagram.size()));
  drive();
  // Whatever OpenSSL left unread belonged to this datagram only; it must not run into the next.
  if (BIO_ctrl_pending(incoming) > 0) (void)BIO_reset(incoming);
  track_flight(now);
}

void DtlsConnection::drive() {
  if (phase == Phase::Handshaking) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl.get());
    if (result != 1) {
      const int reason = SSL_get_error(ssl.get(), result);
      if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) give_up(handshake_error());
      return;
    }
    complete_handshake();
  }
  if (phase == Phase::Connected) read_records();
}

void DtlsConnection::read_records() {
  unsigned char buffer[kReadBuffer];
  for (int i = 0; i < kMaxReadsPerDatagram && phase == Phase::Connected; ++i) {
    ERR_clear_error();
    // A retransmitted flight from the peer makes OpenSSL resend its last one.
    const int result = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (result > 0) continue;  // no application data over DTLS in this stack
    switch (SSL_get_error(ssl.get(), result)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return;
      case SSL_ERROR_ZERO_RETURN:
        phase = Phase::Closed;
        events.emplace_back(dtls::Closed{});
        return;
      default:
        give_up(openssl_error(ErrorCode::DtlsFailed, "SSL_read"));
        return;
    }
  }
}

void DtlsConnection::complete_handshake() {
  // The verify callback already checked the fingerprint; a session without a certificate (or a
  // different one) must still never reach the keys.
  const std::string seen = certificate_fingerprint(SSL_get0_peer_certificate(ssl.get()), expected_fingerprint.hash);
  if (seen.empty() || !same_fingerprint(seen, expected_fingerprint.value)) {
    give_up(Error::named(ErrorCode::DtlsFingerprintMismatch,
                         {{"expected", quote(expected_fingerprint.value)}, {"actual", quote(seen)}}));
    return;
  }
  const SRTP_PROTECTION_PROFILE* selected = SSL_get_selected_srtp_profile(ssl.get());
  std::optional<SrtpProfile> profile;
  if (selected && selected->id == SRTP_AEAD_AES_128_GCM) profile = SrtpProfile::AeadAes128Gcm;
  if (selected && selected->id == SRTP_AES128_CM_SHA1_80) profile = SrtpProfile::Aes128CmSha1_80;
  if (!profile) {
    give_up(Error::named(
        ErrorCode::DtlsNoSrtpProfile,
        {{"role", quote(role_name(role))}, {"selected", quote(selected && selected->name ? selected->name : "none")}}));
    return;
  }

  // RFC 5764 4.2: client key, server key, client salt, server salt.
  const SrtpKeyLengths lengths = key_lengths(*profile);
  std::vector<uint8_t> block(2 * lengths.total());
  if (SSL_export_keying_material(ssl.get(), block.data(), block.size(), kExporterLabel.data(), kExporterLabel.size(),
                                 nullptr, 0, 0) != 1) {
    give_up(openssl_error(ErrorCode::DtlsKeyExportFailed, "SSL_export_keying_material"));
    return;
  }
  // Key and salt are put together in place: a vector grown by insert would free an unwiped copy.
  auto key_salt = [&](std::size_t key_at, std::size_t salt_at) {
    std::vector<uint8_t> joined(lengths.total());
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(key_at), lengths.key, joined.begin());
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(salt_at), lengths.salt,
                joined.begin() + static_cast<std::ptrdiff_t>(lengths.key));
    SecretBytes out(joined);
    OPENSSL_cleanse(joined.data(), joined.size());
    return out;
  };
  SecretBytes client = key_salt(0, 2 * lengths.key);
  SecretBytes server = key_salt(lengths.key, 2 * lengths.key + lengths.salt);
  OPENSSL_cleanse(block.data(), block.size());

  SrtpKeyMaterial keys;
  keys.profile = *profile;
  const bool is_client = role == DtlsRole::Client;
  keys.local_key_salt = std::move(is_client ? client : server);
  keys.remote_key_salt = std::move(is_client ? server : client);
  phase = Phase::Connected;
  events.emplace_back(dtls::Connected{std::move(keys)});
}

// After each call into OpenSSL: a flight that opened starts the retransmission wait afresh, and
// the wait ends once OpenSSL stops its timer (the peer's next flight came) or the handshake ends.
void DtlsConnection::track_flight(TimePoint now) {
  const bool restarted = std::exchange(timer_restarted, false);
  timeval ignored{};
  // Whether OpenSSL's timer runs does not depend on the clock; how long it has left would.
  if (phase != Phase::Handshaking || DTLSv1_get_timeout(ssl.get(), &ignored) != 1) {
    retransmit_at.reset();
    return;
  }
  if (restarted || !retransmit_at) retransmit_at = now + retransmit_wait;
}

// OpenSSL starts its timer from 0 for a new flight and from the last wait when it sends one
// again; either way the records from here are the flight.
unsigned int DtlsConnection::restart_timer(unsigned int previous_us) {
  retransmit_wait = previous_us == 0 ? Clock::duration(kFirstRetransmit)
                                     : std::min<Clock::duration>(retransmit_wait * 2, kLongestRetransmit);
  flight_starting = true;
  timer_restarted = true;
  return static_cast<unsigned int>(std::chrono::duration_cast<std::chrono::microseconds>(retransmit_wait).count());
}

void DtlsConnection::resend_flight() { outgoing.insert(outgoing.end(), flight.begin(), flight.end()); }

std::optional<TimePoint> DtlsConnection::next_deadline() const {
  if (phase != Phase::Handshaking) return std::nullopt;
  if (retransmit_at && *retransmit_at < handshake_deadline) return retransmit_at;
  return handshake_deadline;
}

void DtlsConnection::on_timeout(TimePoint now) {
  if (phase != Phase::Handshaking) return;
  if (now >= handshake_deadline) {
    give_up(Error::named(ErrorCode::DtlsTimeout,
                         {{"role", quote(role_name(role))}, {"limit_s", std::to_string(kHandshakeLimit.count())}}));
    return;
  }
  if (!retransmit_at || now < *retransmit_at) return;  // early or stale: nothing is due
  ERR_clear_error();
  const long result = DTLSv1_handle_timeout(ssl.get());
  if (result < 0) {
    give_up(openssl_error(ErrorCode::DtlsHandshakeFailed, "DTLSv1_handle_timeout"));
    return;
  }
  if (result == 0) {
    // OpenSSL's real clock says its timer has not run out: ours runs ahead of it.
    resend_flight();
    retransmit_wait = std::min<Clock::duration>(retransmit_wait * 2, kLongestRetransmit);
  }
  timer_restarted = false;
  retransmit_at = now + retransmit_wait;
}

void DtlsConnection::give_up(Error error) {
  if (phase == Phase::Failed || phase == Phase::Closed) return;
  phase = Phase::Failed;
  retransmit_at.reset();
  early.clear();
  events.emplace_back(dtls::Failed{std::move(error)});
}

Error DtlsConnection::handshake_error() {
  std::string reasons = ossl::take_error_text();
  if (fingerprint_rejected) {
    return Error::named(ErrorCode::DtlsFingerprintMismatch,
                        {{"expected", quote(expected_fingerprint.value)}, {"actual", quote(peer_fingerprint)}});
  }
  return Error::named(ErrorCode::DtlsHandshakeFailed, {{"role", quote(role_name(role))}, {"openssl", quote(reasons)}});
}

void DtlsConnection::close() {
  if (phase == Phase::Failed || phase == Phase::Closed) return;
  const bool notify = phase == Phase::Connected;
  phase = Phase::Closed;
  retransmit_at.reset();
  early.clear();
  if (notify) {
    ERR_clear_error();
    SSL_shutdown(ssl.get());
    ERR_clear_error();
  }
}

void DtlsConnection::abandon() {
  phase = Phase::Closed;
  retransmit_at.reset();
  early.clear();
}

}  // namespace detail

namespace {

detail::DtlsConnection* connection_of(SSL* ssl) {
  return ssl ? static_cast<detail::DtlsConnection*>(SSL_get_app_data(ssl)) : nullptr;
}

unsigned int on_openssl_timer(SSL* ssl, unsigned int previous_us) {
  auto* connection = connection_of(ssl);
  return connection ? connection->restart_timer(previous_us) : 1'000'000;
}

int verify_peer(int, X509_STORE_CTX* store) {
  // Self-signed by design: the fingerprint from the SDP is the only trust anchor, so OpenSSL's
  // own verdict (always "self-signed") is ignored.
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* connection = connection_of(ssl);
  if (!connection) return 0;
  const auto& expected = connection->expected_fingerprint;
  const std::string seen = certificate_fingerprint(X509_STORE_CTX_get0_cert(store), expected.hash);
  connection->peer_fingerprint = seen;
  if (!seen.empty() && same_fingerprint(seen, expected.value)) return 1;
  connection->fingerprint_rejected = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// A write-only BIO that keeps each record OpenSSL writes as a datagram of its own; a memory BIO
// would run a whole flight together.
int sink_write(BIO* bio, const char* data, int length) {
  auto* connection = static_cast<detail::DtlsConnection*>(BIO_get_data(bio));
  if (!connection || length < 0) return -1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  connection->outgoing.emplace_back(bytes, bytes + length);
  if (connection->phase == detail::DtlsConnection::Phase::Handshaking) {
    if (std::exchange(connection->flight_starting, false)) connection->flight.clear();
    connection->flight.emplace_back(bytes, bytes + length);
  }
  return length;
}

long sink_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int sink_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* datagram_sink_method() {
  static const ossl::BioMethodPtr method = [] {
    ossl::BioMethodPtr m(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc dtls datagrams"));
    if (m) {
      BIO_meth_set_write(m.get(), sink_write);
      BIO_meth_set_ctrl(m.get(), sink_ctrl);
      BIO_meth_set_create(m.get(), sink_create);
    }
    return m;
  }();
  return method.get();
}

}  // namespace

Result<std::unique_ptr<DtlsTransport>> DtlsTransport::create(std::shared_ptr<const Certificate> cert, DtlsRole role,
                                                             PeerFingerprint expected_remote_fingerprint) {
  if (!cert) return fail(Error::wrapped(ErrorCode::DtlsSetupFailed, "no certificate"));
  if (!is_fingerprint(expected_remote_fingerprint.value, expected_remote_fingerprint.hash)) {
    return fail(
        Error::named(ErrorCode::DtlsFingerprintInvalid, {{"fingerprint", quote(expected_remote_fingerprint.value)}}));
  }
  auto connection =
      std::make_unique<detail::DtlsConnection>(std::move(cert), role, std::move(expected_remote_fingerprint));
  if (auto ok = connection->init(); !ok) return fail(ok.error());
  return std::unique_ptr<DtlsTransport>(new DtlsTransport(std::move(connection)));
}

DtlsTransport::DtlsTransport(std::unique_ptr<detail::DtlsConnection> connection) : connection_(std::move(connection)) {}

// Sends nothing: an owner that wants the peer told calls close() first.
DtlsTransport::~DtlsTransport() { connection_->abandon(); }

void DtlsTransport::start(TimePoint now) { connection_->start(now); }

void DtlsTransport::handle_datagram(TimePoint now, std::span<const uint8_t> datagram) {
  connection_->receive(now, datagram);
}

void DtlsTransport::handle_timeout(TimePoint now) { connection_->on_timeout(now); }

std::optional<DtlsTransport::TimePoint> DtlsTransport::next_deadline() const { return connection_->next_deadline(); }

void DtlsTransport::close() { connection_->close(); }

std::optional<std::vector<uint8_t>> DtlsTransport::poll_transmit() { return take_front(connection_->outgoing); }

std::optional<DtlsEvent> DtlsTransport::poll_event() { return take_front(connection_->events); }

}  // namespace rtc
