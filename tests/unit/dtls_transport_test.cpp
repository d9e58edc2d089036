#include "rtc/transport/dtls_transport.hpp"

#include "rtc/base/runtime.hpp"
#include "rtc/transport/certificate.hpp"
#include "rtc/transport/srtp_session.hpp"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include "../support/mailbox.hpp"

namespace rtc {
namespace {

using namespace std::chrono_literals;

using testing_support::kPatience;
using testing_support::Mailbox;

std::shared_ptr<const Certificate> make_certificate() {
  auto cert = Certificate::generate();
  if (!cert) throw std::runtime_error(cert.error().debug());
  return std::make_shared<const Certificate>(std::move(*cert));
}

bool is_client_hello(std::span<const uint8_t> record) {
  // DTLS record header (13 bytes), then the handshake message type.
  return record.size() > 13 && record[0] == 22 && record[13] == 1;
}

// One side of an in-memory DTLS link: its records are posted to the other side's strand.
struct Side {
  explicit Side(asio::any_io_executor pool) : strand(asio::make_strand(pool)) {}

  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<const Certificate> cert = make_certificate();
  std::unique_ptr<DtlsTransport> transport;
  Mailbox<SrtpKeyMaterial> connected;
  Mailbox<Error> failed;
  Mailbox<bool> closed;
  std::atomic<int> datagrams_sent{0};
  std::atomic<bool> started{false};
  bool drop_transport_when_connected = false;
  // Decides whether a record from this side reaches the other; every record passes by default.
  std::function<bool(std::span<const uint8_t>)> deliver = [](auto) { return true; };
};

class DtlsLink : public testing::Test {
 protected:
  ~DtlsLink() override { runtime_.shutdown(); }

  void wire(Side& from, Side& to, DtlsRole role, std::string expected_fingerprint) {
    DtlsTransport::Events events;
    events.send = [&from, &to](std::span<const uint8_t> record) {
      ++from.datagrams_sent;
      if (!from.deliver(record)) return;
      asio::post(to.strand, [&to, copy = std::vector<uint8_t>(record.begin(), record.end())] {
        if (to.transport) to.transport->handle_datagram(copy);
      });
    };
    events.on_connected = [&from](SrtpKeyMaterial keys) {
      if (from.drop_transport_when_connected) from.transport.reset();
      from.connected.push(std::move(keys));
    };
    events.on_failed = [&from](Error error) { from.failed.push(std::move(error)); };
    events.on_closed = [&from] { from.closed.push(true); };
    auto transport =
        DtlsTransport::create(from.strand, from.cert, role, std::move(expected_fingerprint), std::move(events));
    ASSERT_TRUE(transport.has_value()) << transport.error().debug();
    from.transport = std::move(*transport);
  }

  void wire_both(std::string client_expects, std::string server_expects) {
    wire(client_, server_, DtlsRole::Client, std::move(client_expects));
    wire(server_, client_, DtlsRole::Server, std::move(server_expects));
  }

  // Runs `action` on the side's strand and waits for it.
  void on_strand(Side& side, std::function<void()> action) {
    std::promise<void> done;
    asio::post(side.strand, [&] {
      action();
      done.set_value();
    });
    done.get_future().wait();
  }

  void start(Side& side) {
    on_strand(side, [&] {
      side.started = true;
      side.transport->start();
    });
  }

  Runtime runtime_{2};
  Side client_{runtime_.executor()};
  Side server_{runtime_.executor()};
};

struct HandshakeCase {
  const char* name;
  bool lower_case_fingerprints;
  // Records lost on the way, counted from 0 per side: [first, end).
  std::pair<int, int> client_loses;
  std::pair<int, int> server_loses;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class DtlsHandshake : public DtlsLink, public testing::WithParamInterface<HandshakeCase> {};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST_P(DtlsHandshake, BothSidesDeriveMatchingSrtpKeys) {
  const auto& c = GetParam();
  auto fingerprint = [&](const Side& side) {
    return c.lower_case_fingerprints ? lower(side.cert->fingerprint_sha256()) : side.cert->fingerprint_sha256();
  };
  auto lose = [](std::pair<int, int> range) {
    return [range, count = std::make_shared<std::atomic<int>>(0)](std::span<const uint8_t>) {
      const int index = count->fetch_add(1);
      return index < range.first || index >= range.second;
    };
  };
  client_.deliver = lose(c.client_loses);
  server_.deliver = lose(c.server_loses);
  wire_both(fingerprint(server_), fingerprint(client_));
  start(server_);
  start(client_);

  auto client_keys = client_.connected.pop();
  auto server_keys = server_.connected.pop();
  ASSERT_TRUE(client_keys.has_value()) << (client_.failed.size() ? client_.failed.pop()->debug() : "");
  ASSERT_TRUE(server_keys.has_value()) << (server_.failed.size() ? server_.failed.pop()->debug() : "");
  EXPECT_EQ(client_.failed.size(), 0u);
  EXPECT_EQ(server_.failed.size(), 0u);

  // Both offer GCM first, so GCM is what they settle on.
  EXPECT_EQ(to_string(client_keys->profile), to_string(SrtpProfile::AeadAes128Gcm));
  EXPECT_EQ(to_string(server_keys->profile), to_string(client_keys->profile));
  EXPECT_EQ(client_keys->local_key_salt.size(), key_lengths(client_keys->profile).total());
  EXPECT_EQ(client_keys->local_key_salt, server_keys->remote_key_salt);
  EXPECT_EQ(client_keys->remote_key_salt, server_keys->local_key_salt);
  EXPECT_NE(client_keys->local_key_salt, client_keys->remote_key_salt);

  // The keys work as SRTP keys across the two sides.
  auto out = SrtpSession::create(client_keys->profile, client_keys->local_key_salt, SrtpSession::Direction::Outbound);
  auto in = SrtpSession::create(server_keys->profile, server_keys->remote_key_salt, SrtpSession::Direction::Inbound);
  ASSERT_TRUE(out && in);
  std::vector<uint8_t> packet = {0x80, 111, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 1, 2, 3, 4};
  const auto original = packet;
  ASSERT_TRUE(out->protect_rtp(packet).has_value());
  ASSERT_TRUE(in->unprotect_rtp(packet).has_value());
  EXPECT_EQ(packet, original);
}

INSTANTIATE_TEST_SUITE_P(Variants, DtlsHandshake,
                         // OpenSSL writes each flight of the handshake as one datagram (all fit the 1200-byte MTU):
                         // client #0 ClientHello, server #0 ServerHello..ServerHelloDone, client #1 Certificate..
                         // Finished, server #1 ChangeCipherSpec and Finished.
                         testing::Values(HandshakeCase{"clean_link", false, {0, 0}, {0, 0}},
                                         HandshakeCase{"fingerprints_in_lower_case", true, {0, 0}, {0, 0}},
                                         HandshakeCase{"client_hello_lost", false, {0, 1}, {0, 0}},
                                         HandshakeCase{"server_hello_flight_lost", false, {0, 0}, {0, 1}},
                                         HandshakeCase{"client_key_exchange_flight_lost", false, {1, 2}, {0, 0}},
                                         HandshakeCase{"server_finished_flight_lost", false, {0, 0}, {1, 2}},
                                         HandshakeCase{"first_three_of_each_side_lost", false, {0, 3}, {0, 3}}),
                         [](const auto& test) { return std::string(test.param.name); });

struct MismatchCase {
  const char* name;
  bool client_checks_wrong;  // else the server holds the wrong fingerprint
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class DtlsFingerprint : public DtlsLink, public testing::WithParamInterface<MismatchCase> {};

TEST_P(DtlsFingerprint, MismatchEndsTheHandshakeOnBothSides) {
  const auto stranger = make_certificate();
  const bool client_wrong = GetParam().client_checks_wrong;
  wire_both(client_wrong ? stranger->fingerprint_sha256() : server_.cert->fingerprint_sha256(),
            client_wrong ? client_.cert->fingerprint_sha256() : stranger->fingerprint_sha256());
  start(server_);
  start(client_);

  Side& checker = client_wrong ? client_ : server_;
  Side& other = client_wrong ? server_ : client_;
  const auto checker_error = checker.failed.pop();
  ASSERT_TRUE(checker_error.has_value());
  EXPECT_EQ(checker_error->name(), "DtlsFingerprintMismatch") << checker_error->debug();
  EXPECT_NE(checker_error->debug().find(stranger->fingerprint_sha256()), std::string::npos);

  // The checker's alert ends the handshake on the other side too.
  const auto other_error = other.failed.pop();
  ASSERT_TRUE(other_error.has_value());
  EXPECT_NE(other_error->debug().find("alert"), std::string::npos) << other_error->debug();
  EXPECT_EQ(client_.connected.size() + server_.connected.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sides, DtlsFingerprint,
                         testing::Values(MismatchCase{"client_checks", true}, MismatchCase{"server_checks", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// The client's only ClientHello reaches the server before the server is started; every later
// copy is lost, so the handshake completes only if that first one was kept.
TEST_F(DtlsLink, RecordBeforeStartIsBufferedNotDropped) {
  auto hellos = std::make_shared<std::atomic<int>>(0);
  client_.deliver = [hellos](std::span<const uint8_t> record) {
    return !is_client_hello(record) || hellos->fetch_add(1) == 0;
  };
  wire_both(server_.cert->fingerprint_sha256(), client_.cert->fingerprint_sha256());
  start(client_);
  // Let the ClientHello land in the not yet started server.
  on_strand(client_, [] {});
  on_strand(server_, [] {});
  start(server_);

  ASSERT_TRUE(server_.connected.pop().has_value());
  ASSERT_TRUE(client_.connected.pop().has_value());
  EXPECT_GE(hellos->load(), 1);
}

TEST_F(DtlsLink, CloseNotifyReachesThePeerOnce) {
  wire_both(server_.cert->fingerprint_sha256(), client_.cert->fingerprint_sha256());
  start(server_);
  start(client_);
  ASSERT_TRUE(client_.connected.pop().has_value());
  ASSERT_TRUE(server_.connected.pop().has_value());

  int sent_by_close = 0;
  on_strand(client_, [&] {
    const int before = client_.datagrams_sent.load();
    client_.transport->close();
    client_.transport->close();
    sent_by_close = client_.datagrams_sent.load() - before;
  });
  EXPECT_EQ(sent_by_close, 1);
  ASSERT_TRUE(server_.closed.pop().has_value());
  EXPECT_EQ(server_.failed.size(), 0u);
}

// An owner may tear the transport down from inside its own event.
TEST_F(DtlsLink, TransportMayBeDestroyedFromItsConnectedEvent) {
  server_.drop_transport_when_connected = true;
  wire_both(server_.cert->fingerprint_sha256(), client_.cert->fingerprint_sha256());
  start(server_);
  start(client_);
  ASSERT_TRUE(server_.connected.pop().has_value());
  ASSERT_TRUE(client_.connected.pop().has_value());
  bool gone = false;
  on_strand(server_, [&] { gone = server_.transport == nullptr; });
  EXPECT_TRUE(gone);
}

TEST_F(DtlsLink, CloseBeforeConnectingSendsNothing) {
  wire_both(server_.cert->fingerprint_sha256(), client_.cert->fingerprint_sha256());
  int sent = -1;
  on_strand(server_, [&] {
    server_.transport->close();
    sent = server_.datagrams_sent.load();
  });
  EXPECT_EQ(sent, 0);
}

TEST_F(DtlsLink, CreateRejectsMalformedFingerprint) {
  for (const std::string& bad :
       std::vector<std::string>{"", "AB:CD", "sha-256 " + server_.cert->fingerprint_sha256(), std::string(95, 'A')}) {
    auto transport = DtlsTransport::create(client_.strand, client_.cert, DtlsRole::Client, bad, {});
    ASSERT_FALSE(transport.has_value()) << bad;
    EXPECT_EQ(transport.error().name(), "DtlsFingerprintInvalid");
  }
}

TEST(Certificate, IsAFreshSelfSignedP256Certificate) {
  const auto a = make_certificate();
  const auto b = make_certificate();
  EXPECT_NE(a->fingerprint_sha256(), b->fingerprint_sha256());
  for (const auto& cert : {a, b}) {
    EXPECT_TRUE(is_sha256_fingerprint(cert->fingerprint_sha256())) << cert->fingerprint_sha256();
    EXPECT_EQ(cert->fingerprint_sha256(), sha256_fingerprint(cert->x509()));
    EXPECT_TRUE(EVP_PKEY_is_a(cert->key(), "EC"));
    char group[64] = {};
    std::size_t group_length = 0;
    ASSERT_EQ(EVP_PKEY_get_group_name(cert->key(), group, sizeof group, &group_length), 1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_check_issued(cert->x509(), cert->x509()), X509_V_OK);
    EXPECT_EQ(X509_verify(cert->x509(), cert->key()), 1);
    EXPECT_EQ(X509_cmp_current_time(X509_get0_notBefore(cert->x509())), -1);
    EXPECT_EQ(X509_cmp_current_time(X509_get0_notAfter(cert->x509())), 1);
  }
}

TEST(Certificate, FingerprintFormatAndComparison) {
  const auto cert = make_certificate();
  const std::string& fingerprint = cert->fingerprint_sha256();
  ASSERT_EQ(fingerprint.size(), 95u);
  EXPECT_EQ(fingerprint, [&] {
    std::string upper = fingerprint;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
  }());
  EXPECT_TRUE(same_fingerprint(fingerprint, lower(fingerprint)));
  std::string other = fingerprint;
  other[0] = other[0] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(same_fingerprint(fingerprint, other));
  EXPECT_FALSE(same_fingerprint(fingerprint, fingerprint.substr(3)));
  EXPECT_FALSE(is_sha256_fingerprint(fingerprint.substr(3)));
  EXPECT_FALSE(is_sha256_fingerprint(std::string(fingerprint).replace(2, 1, "-")));
  EXPECT_FALSE(is_sha256_fingerprint(std::string(fingerprint).replace(0, 1, "G")));
}

}  // namespace
}  // namespace rtc
