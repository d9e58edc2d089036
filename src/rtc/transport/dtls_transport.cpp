#include "rtc/transport/dtls_transport.hpp"

#include "rtc/transport/openssl_owners.hpp"

#include <openssl/err.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace rtc {
namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL's own first retransmission waits 1 s; 100 ms doubling to 2 s recovers a lost flight
// quickly, and OpenSSL still gives up after 12 retransmissions of one flight (about 17 s).
constexpr unsigned int kFirstRetransmitUs = 100'000;
constexpr unsigned int kLongestRetransmitUs = 2'000'000;
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
constexpr long kMtu = 1200;
constexpr std::size_t kMaxEarlyDatagrams = 64;
constexpr std::size_t kReadBuffer = 2048;
constexpr int kMaxReadsPerDatagram = 16;

// Forward secrecy with AEAD first; the CBC suites only for peers that offer nothing better.
// RSA suites stay for peers with RSA certificates (this side always signs with ECDSA).
constexpr char kCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";
constexpr char kGroups[] = "X25519:P-256:P-384";
constexpr char kSrtpProfiles[] = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";
constexpr std::string_view kExporterLabel = "EXTRACTOR-dtls_srtp";

std::string_view role_name(DtlsRole role) { return role == DtlsRole::Client ? "client" : "server"; }

unsigned int next_retransmit(SSL*, unsigned int previous_us) {
  if (previous_us == 0) return kFirstRetransmitUs;
  return std::min(previous_us * 2, kLongestRetransmitUs);
}

int verify_peer(int, X509_STORE_CTX* store);
BIO_METHOD* datagram_sink_method();

}  // namespace

namespace detail {

struct DtlsConnection : std::enable_shared_from_this<DtlsConnection> {
  enum class Phase { Idle, Handshaking, Connected, Failed, Closed };

  DtlsConnection(const asio::strand<asio::any_io_executor>& s, std::shared_ptr<const Certificate> c, DtlsRole r,
                 std::string expected, DtlsTransport::Events e)
      : strand(s),
        cert(std::move(c)),
        role(r),
        expected_fingerprint(std::move(expected)),
        events(std::move(e)),
        timer(s) {}

  Status init();
  void start();
  void receive(std::span<const uint8_t> datagram);
  void close();
  void abandon();

  void drive();
  void read_records();
  void complete_handshake();
  void flush();
  void arm_timer();
  void on_timer();
  void give_up(Error error);
  Error handshake_error();
  Error openssl_error(ErrorCode code, std::string_view call);

  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<const Certificate> cert;
  DtlsRole role;
  std::string expected_fingerprint;
  DtlsTransport::Events events;
  asio::steady_timer timer;

  ossl::SslCtxPtr context;
  ossl::SslPtr ssl;
  BIO* incoming = nullptr;  // owned by ssl

  Phase phase = Phase::Idle;
  Clock::time_point deadline;
  std::vector<std::vector<uint8_t>> early;     // datagrams that came before start()
  std::vector<std::vector<uint8_t>> outgoing;  // records OpenSSL wrote, one datagram each
  std::string peer_fingerprint;                // as the verify callback saw it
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
  DTLS_set_timer_cb(ssl.get(), next_retransmit);
  if (role == DtlsRole::Client) {
    SSL_set_connect_state(ssl.get());
  } else {
    SSL_set_accept_state(ssl.get());
  }
  return {};
}

void DtlsConnection::start() {
  if (phase != Phase::Idle) return;
  phase = Phase::Handshaking;
  deadline = Clock::now() + kHandshakeLimit;
  drive();
  auto buffered = std::move(early);
  early.clear();
  for (const auto& datagram : buffered) receive(datagram);
  arm_timer();
}

void DtlsConnection::receive(std::span<const uint8_t> datagram) {
  if (datagram.empty()) return;
  switch (phase) {
    case Phase::Idle:
      if (early.size() < kMaxEarlyDatagrams) early.emplace_back(datagram.begin(), datagram.end());
      return;
    case Phase::Failed:
    case Phase::Closed:
      return;
    case Phase::Handshaking:
    case Phase::Connected:
      break;
  }
  BIO_write(incoming, datagram.data(), static_cast<int>(datagram.size()));
  drive();
  // Whatever OpenSSL left unread belonged to this datagram only; it must not run into the next.
  if (BIO_ctrl_pending(incoming) > 0) (void)BIO_reset(incoming);
  arm_timer();
}

void DtlsConnection::drive() {
  if (phase == Phase::Handshaking) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl.get());
    flush();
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
    const int result = SSL_read(ssl.get(), buffer, sizeof buffer);
    flush();                   // a retransmitted flight from the peer makes OpenSSL resend its last one
    if (result > 0) continue;  // no application data over DTLS in this stack
    switch (SSL_get_error(ssl.get(), result)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return;
      case SSL_ERROR_ZERO_RETURN:
        phase = Phase::Closed;
        timer.cancel();
        if (events.on_closed) events.on_closed();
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
  const std::string seen = sha256_fingerprint(SSL_get0_peer_certificate(ssl.get()));
  if (seen.empty() || !same_fingerprint(seen, expected_fingerprint)) {
    give_up(Error::named(ErrorCode::DtlsFingerprintMismatch,
                         {{"expected", quote(expected_fingerprint)}, {"actual", quote(seen)}}));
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
  if (events.on_connected) events.on_connected(std::move(keys));
}

void DtlsConnection::flush() {
  auto datagrams = std::move(outgoing);
  outgoing.clear();
  for (const auto& datagram : datagrams) {
    if (events.send) events.send(datagram);
  }
}

void DtlsConnection::arm_timer() {
  std::optional<Clock::duration> wait;
  if (phase == Phase::Handshaking || phase == Phase::Connected) {
    timeval left{};
    if (DTLSv1_get_timeout(ssl.get(), &left) == 1) {
      wait = std::chrono::seconds(left.tv_sec) + std::chrono::microseconds(left.tv_usec);
    }
    if (phase == Phase::Handshaking) {
      const auto until_deadline = std::max(Clock::duration::zero(), deadline - Clock::now());
      wait = wait ? std::min(*wait, until_deadline) : until_deadline;
    }
  }
  if (!wait) {
    timer.cancel();
    return;
  }
  timer.expires_after(*wait);
  timer.async_wait([weak = weak_from_this()](const asio::error_code& error) {
    if (error) return;
    if (auto self = weak.lock()) self->on_timer();
  });
}

void DtlsConnection::on_timer() {
  if (phase != Phase::Handshaking && phase != Phase::Connected) return;
  if (phase == Phase::Handshaking && Clock::now() >= deadline) {
    give_up(Error::named(ErrorCode::DtlsTimeout,
                         {{"role", quote(role_name(role))}, {"limit_s", std::to_string(kHandshakeLimit.count())}}));
    return;
  }
  ERR_clear_error();
  // Does nothing unless OpenSSL's own timer expired, so an early or stale wake-up is harmless.
  const long result = DTLSv1_handle_timeout(ssl.get());
  flush();
  if (result < 0) {
    give_up(openssl_error(ErrorCode::DtlsHandshakeFailed, "DTLSv1_handle_timeout"));
    return;
  }
  arm_timer();
}

void DtlsConnection::give_up(Error error) {
  if (phase == Phase::Failed || phase == Phase::Closed) return;
  phase = Phase::Failed;
  timer.cancel();
  early.clear();
  if (events.on_failed) events.on_failed(std::move(error));
}

Error DtlsConnection::handshake_error() {
  std::string reasons = ossl::take_error_text();
  if (fingerprint_rejected) {
    return Error::named(ErrorCode::DtlsFingerprintMismatch,
                        {{"expected", quote(expected_fingerprint)}, {"actual", quote(peer_fingerprint)}});
  }
  return Error::named(ErrorCode::DtlsHandshakeFailed, {{"role", quote(role_name(role))}, {"openssl", quote(reasons)}});
}

void DtlsConnection::close() {
  if (phase == Phase::Failed || phase == Phase::Closed) return;
  const bool notify = phase == Phase::Connected;
  phase = Phase::Closed;
  timer.cancel();
  early.clear();
  if (notify) {
    ERR_clear_error();
    SSL_shutdown(ssl.get());
    flush();
    ERR_clear_error();
  }
}

void DtlsConnection::abandon() {
  phase = Phase::Closed;
  timer.cancel();
  early.clear();
}

}  // namespace detail

namespace {

int verify_peer(int, X509_STORE_CTX* store) {
  // Self-signed by design: the fingerprint from the SDP is the only trust anchor, so OpenSSL's
  // own verdict (always "self-signed") is ignored.
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* connection = ssl ? static_cast<detail::DtlsConnection*>(SSL_get_app_data(ssl)) : nullptr;
  if (!connection) return 0;
  const std::string seen = sha256_fingerprint(X509_STORE_CTX_get0_cert(store));
  connection->peer_fingerprint = seen;
  if (!seen.empty() && same_fingerprint(seen, connection->expected_fingerprint)) return 1;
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

Result<std::unique_ptr<DtlsTransport>> DtlsTransport::create(const asio::strand<asio::any_io_executor>& strand,
                                                             std::shared_ptr<const Certificate> cert, DtlsRole role,
                                                             std::string expected_remote_fingerprint_sha256,
                                                             Events events) {
  if (!cert) return fail(Error::wrapped(ErrorCode::DtlsSetupFailed, "no certificate"));
  if (!is_sha256_fingerprint(expected_remote_fingerprint_sha256)) {
    return fail(
        Error::named(ErrorCode::DtlsFingerprintInvalid, {{"fingerprint", quote(expected_remote_fingerprint_sha256)}}));
  }
  auto connection = std::make_shared<detail::DtlsConnection>(
      strand, std::move(cert), role, std::move(expected_remote_fingerprint_sha256), std::move(events));
  if (auto ok = connection->init(); !ok) return fail(ok.error());
  return std::unique_ptr<DtlsTransport>(new DtlsTransport(std::move(connection)));
}

DtlsTransport::DtlsTransport(std::shared_ptr<detail::DtlsConnection> connection) : connection_(std::move(connection)) {}

// Sends nothing: an owner that wants the peer told calls close() first.
DtlsTransport::~DtlsTransport() { connection_->abandon(); }

// Each entry point holds its own reference, so an event handler may destroy this transport
// while OpenSSL is still inside the call that raised the event.
void DtlsTransport::start() {
  auto keep = connection_;
  keep->start();
}

void DtlsTransport::handle_datagram(std::span<const uint8_t> datagram) {
  auto keep = connection_;
  keep->receive(datagram);
}

void DtlsTransport::close() {
  auto keep = connection_;
  keep->close();
}

}  // namespace rtc
