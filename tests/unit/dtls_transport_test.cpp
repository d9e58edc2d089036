#include "rtc/transport/dtls_transport.hpp"

#include "rtc/transport/certificate.hpp"
#include "rtc/transport/srtp_session.hpp"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

namespace rtc {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const Certificate> make_certificate() {
  auto cert = Certificate::generate();
  if (!cert) throw std::runtime_error(cert.error().debug());
  return std::make_shared<const Certificate>(std::move(*cert));
}

bool is_client_hello(std::span<const uint8_t> record) {
  // DTLS record header (13 bytes), then the handshake message type.
  return record.size() > 13 && record[0] == 22 && record[13] == 1;
}

// One side of an in-memory DTLS link on a simulated clock.
struct Side {
  std::shared_ptr<const Certificate> cert = make_certificate();
  std::unique_ptr<DtlsTransport> transport;
  std::vector<SrtpKeyMaterial> connected;
  std::vector<Error> failed;
  int closed = 0;
  int datagrams_sent = 0;
  bool drop_transport_when_connected = false;
  Side* peer = nullptr;
  // Decides whether a record from this side reaches the other; every record passes by default.
  std::function<bool(std::span<const uint8_t>)> deliver = [](auto) { return true; };
};

class DtlsLink : public testing::Test {
 protected:
  using TimePoint = DtlsTransport::TimePoint;

  void wire(Side& from, Side& to, DtlsRole role, PeerFingerprint expected_fingerprint) {
    from.peer = &to;
    auto transport = DtlsTransport::create(from.cert, role, std::move(expected_fingerprint));
    ASSERT_TRUE(transport.has_value()) << transport.error().debug();
    from.transport = std::move(*transport);
  }

  // What the side's last call queued: records onto the wire, events into the side's log.
  void drain(Side& side) {
    while (side.transport) {
      auto record = side.transport->poll_transmit();
      if (!record) break;
      ++side.datagrams_sent;
      if (side.deliver(*record)) in_flight_.push_back({now_ + 1ms, side.peer, std::move(*record)});
    }
    while (side.transport) {
      auto event = side.transport->poll_event();
      if (!event) break;
      if (auto* c = std::get_if<dtls::Connected>(&*event)) {
        side.connected.push_back(std::move(c->keys));
        if (side.drop_transport_when_connected) side.transport.reset();
      } else if (auto* f = std::get_if<dtls::Failed>(&*event)) {
        side.failed.push_back(std::move(f->cause));
      } else {
        ++side.closed;
      }
    }
  }

  void wire_both(std::string client_expects, std::string server_expects) {
    wire_both(PeerFingerprint{FingerprintHash::Sha256, std::move(client_expects)},
              PeerFingerprint{FingerprintHash::Sha256, std::move(server_expects)});
  }
  void wire_both(PeerFingerprint client_expects, PeerFingerprint server_expects) {
    wire(client_, server_, DtlsRole::Client, std::move(client_expects));
    wire(server_, client_, DtlsRole::Server, std::move(server_expects));
  }

  void start(Side& side) {
    side.transport->start(now_);
    drain(side);
  }
  void close(Side& side) {
    side.transport->close();
    drain(side);
  }

  // Delivers records and fires the transports' deadlines in time order for `span` of simulated time.
  void run_for(std::chrono::milliseconds span) {
    const TimePoint end = now_ + span;
    for (int guard = 0; guard < 100'000; ++guard) {
      std::optional<TimePoint> next;
      auto consider = [&](std::optional<TimePoint> t) {
        if (t && (!next || *t < *next)) next = t;
      };
      for (const auto& f : in_flight_) consider(f.at);
      for (Side* s : {&client_, &server_}) {
        if (s->transport) consider(s->transport->next_deadline());
      }
      if (!next || *next > end) {
        now_ = end;
        return;
      }
      now_ = std::max(now_, *next);
      auto due =
          std::stable_partition(in_flight_.begin(), in_flight_.end(), [&](const Flight& f) { return f.at > now_; });
      std::vector<Flight> arriving(std::make_move_iterator(due), std::make_move_iterator(in_flight_.end()));
      in_flight_.erase(due, in_flight_.end());
      for (auto& f : arriving) {
        if (!f.to->transport) continue;
        f.to->transport->handle_datagram(now_, f.bytes);
        drain(*f.to);
      }
      for (Side* s : {&client_, &server_}) {
        if (!s->transport) continue;
        if (auto d = s->transport->next_deadline(); d && *d <= now_) {
          s->transport->handle_timeout(now_);
          drain(*s);
        }
      }
    }
    ADD_FAILURE() << "the link did not settle";
  }

  struct Flight {
    TimePoint at;
    Side* to;
    std::vector<uint8_t> bytes;
  };
  TimePoint now_ = TimePoint{} + 1000s;
  std::vector<Flight> in_flight_;
  Side client_;
  Side server_;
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
    return [range, count = 0](std::span<const uint8_t>) mutable {
      const int index = count++;
      return index < range.first || index >= range.second;
    };
  };
  client_.deliver = lose(c.client_loses);
  server_.deliver = lose(c.server_loses);
  wire_both(fingerprint(server_), fingerprint(client_));
  start(server_);
  start(client_);
  run_for(10s);

  ASSERT_EQ(client_.connected.size(), 1u) << (client_.failed.empty() ? "" : client_.failed.front().debug());
  ASSERT_EQ(server_.connected.size(), 1u) << (server_.failed.empty() ? "" : server_.failed.front().debug());
  EXPECT_TRUE(client_.failed.empty());
  EXPECT_TRUE(server_.failed.empty());
  const auto* client_keys = &client_.connected.front();
  const auto* server_keys = &server_.connected.front();
  // Nothing is left to resend once both sides have their keys.
  EXPECT_FALSE(client_.transport->next_deadline().has_value());
  EXPECT_FALSE(server_.transport->next_deadline().has_value());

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
                                         HandshakeCase{"first_three_of_each_side_lost", false, {0, 3}, {0, 3}},
                                         HandshakeCase{"every_flight_lost_four_times", false, {0, 4}, {0, 4}}),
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
  run_for(1s);

  Side& checker = client_wrong ? client_ : server_;
  Side& other = client_wrong ? server_ : client_;
  ASSERT_EQ(checker.failed.size(), 1u);
  const Error& checker_error = checker.failed.front();
  EXPECT_EQ(checker_error.name(), "DtlsFingerprintMismatch") << checker_error.debug();
  EXPECT_NE(checker_error.debug().find(stranger->fingerprint_sha256()), std::string::npos);

  // The checker's alert ends the handshake on the other side too, well before its time limit.
  ASSERT_EQ(other.failed.size(), 1u);
  EXPECT_NE(other.failed.front().debug().find("alert"), std::string::npos) << other.failed.front().debug();
  EXPECT_EQ(client_.connected.size() + server_.connected.size(), 0u);
  EXPECT_FALSE(checker.transport->next_deadline().has_value());
  EXPECT_FALSE(other.transport->next_deadline().has_value());
}

INSTANTIATE_TEST_SUITE_P(Sides, DtlsFingerprint,
                         testing::Values(MismatchCase{"client_checks", true}, MismatchCase{"server_checks", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A peer may announce its certificate by a longer hash; the check is made with the hash it named,
// so the SHA-256 value under another hash's name matches nothing.
TEST_F(DtlsLink, ChecksTheFingerprintWithTheHashItWasMadeWith) {
  for (const auto hash : {FingerprintHash::Sha384, FingerprintHash::Sha512}) {
    SCOPED_TRACE(std::string(to_string(hash)));
    wire_both({hash, certificate_fingerprint(server_.cert->x509(), hash)},
              {hash, certificate_fingerprint(client_.cert->x509(), hash)});
    start(server_);
    start(client_);
    run_for(1s);
    EXPECT_EQ(client_.connected.size(), 1u);
    EXPECT_EQ(server_.connected.size(), 1u);
    client_.connected.clear();
    server_.connected.clear();
  }
  const std::string sha256 = server_.cert->fingerprint_sha256();
  auto renamed = DtlsTransport::create(client_.cert, DtlsRole::Client, {FingerprintHash::Sha384, sha256});
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().name(), "DtlsFingerprintInvalid");
}

// The client's only ClientHello reaches the server before the server is started; every later
// copy is lost, so the handshake completes only if that first one was kept.
TEST_F(DtlsLink, RecordBeforeStartIsBufferedNotDropped) {
  int hellos = 0;
  client_.deliver = [&hellos](std::span<const uint8_t> record) { return !is_client_hello(record) || hellos++ == 0; };
  wire_both(server_.cert->fingerprint_sha256(), client_.cert->fingerprint_sha256());
  start(client_);
  run_for(50ms);  // the ClientHello lands in the server that has not started
  start(server_);
  run_for(1s);

  ASSERT_EQ(server_.connected.size(), 1u);
  ASSERT_EQ(client_.connected.size(), 1u);
  EXPECT_GE(hellos, 1);
}

// Without an answer the handshake ends at its time limit (30 s), not before, and not never.
TEST_F(DtlsLink, SilentPeerEndsTheHandshakeAtItsLimit) {
  client_.deliver = [](auto) { return false; };
  wire_both(server_.cert->fingerprint_sha256(), client_.cert->fingerprint_sha256());
  start(client_);
  const auto started = now_;
  run_for(29s);
  EXPECT_TRUE(client_.failed.empty());
  // Resent with growing waits: 100 ms doubling up to 2 s, about 19 times in 29 s.
  EXPECT_GE(client_.datagrams_sent, 15);
  EXPECT_LE(client_.datagrams_sent, 25);
  run_for(2s);
  ASSERT_EQ(client_.failed.size(), 1u);
  EXPECT_EQ(client_.failed.front().name(), "DtlsTimeout");
  EXPECT_GE(now_ - started, 30s);
}

// The cipher suites a ClientHello offers (RFC 6347 §4.2.2: after the DTLS record and handshake
// headers come version, random, session id and cookie).
std::vector<uint16_t> offered_suites(std::span<const uint8_t> hello) {
  std::size_t at = 13 + 12 + 2 + 32;
  if (at >= hello.size()) return {};
  at += 1 + hello[at];  // session id
  if (at >= hello.size()) return {};
  at += 1 + hello[at];  // cookie
  if (at + 2 > hello.size()) return {};
  const std::size_t length = std::size_t{hello[at]} << 8 | hello[at + 1];
  at += 2;
  std::vector<uint16_t> suites;
  for (std::size_t i = at; i + 1 < at + length && i + 1 < hello.size(); i += 2) {
    suites.push_back(static_cast<uint16_t>(hello[i] << 8 | hello[i + 1]));
  }
  return suites;
}

// Both roles set up one context: what the client offers is what the server accepts.
TEST_F(DtlsLink, OffersOnlyForwardSecretAeadSuites) {
  std::vector<std::vector<uint8_t>> hellos;
  client_.deliver = [&hellos](std::span<const uint8_t> record) {
    if (is_client_hello(record)) hellos.emplace_back(record.begin(), record.end());
    return false;
  };
  wire_both(server_.cert->fingerprint_sha256(), client_.cert->fingerprint_sha256());
  start(client_);
  run_for(50ms);
  ASSERT_FALSE(hellos.empty());
  const auto suites = offered_suites(hellos.front());
  ASSERT_FALSE(suites.empty());
  // ECDHE with AES-GCM or ChaCha20-Poly1305 (RFC 5289, RFC 7905), and the renegotiation signal.
  const std::set<uint16_t> allowed = {0xC02B, 0xC02C, 0xC02F, 0xC030, 0xCCA8, 0xCCA9, 0x00FF};
  for (const uint16_t suite : suites) EXPECT_TRUE(allowed.count(suite)) << std::hex << "0x" << suite;
}

TEST_F(DtlsLink, CloseNotifyReachesThePeerOnce) {
  wire_both(server_.cert->fingerprint_sha256(), client_.cert->fingerprint_sha256());
  start(server_);
  start(client_);
  run_for(1s);
  ASSERT_EQ(client_.connected.size(), 1u);
  ASSERT_EQ(server_.connected.size(), 1u);

  const int before = client_.datagrams_sent;
  close(client_);
  close(client_);
  EXPECT_EQ(client_.datagrams_sent - before, 1);
  run_for(1s);
  EXPECT_EQ(server_.closed, 1);
  EXPECT_TRUE(server_.failed.empty());
}

// An owner may tear the transport down as soon as it hears that the handshake completed.
TEST_F(DtlsLink, TransportMayBeDestroyedFromItsConnectedEvent) {
  server_.drop_transport_when_connected = true;
  wire_both(server_.cert->fingerprint_sha256(), client_.cert->fingerprint_sha256());
  start(server_);
  start(client_);
  run_for(1s);
  ASSERT_EQ(server_.connected.size(), 1u);
  EXPECT_EQ(server_.transport, nullptr);
}

TEST_F(DtlsLink, CloseBeforeConnectingSendsNothing) {
  wire_both(server_.cert->fingerprint_sha256(), client_.cert->fingerprint_sha256());
  close(server_);
  EXPECT_EQ(server_.datagrams_sent, 0);
  EXPECT_FALSE(server_.transport->next_deadline().has_value());
}

TEST_F(DtlsLink, CreateRejectsMalformedFingerprint) {
  for (const std::string& bad :
       std::vector<std::string>{"", "AB:CD", "sha-256 " + server_.cert->fingerprint_sha256(), std::string(95, 'A')}) {
    auto transport = DtlsTransport::create(client_.cert, DtlsRole::Client, {FingerprintHash::Sha256, bad});
    ASSERT_FALSE(transport.has_value()) << bad;
    EXPECT_EQ(transport.error().name(), "DtlsFingerprintInvalid");
  }
}

TEST(Certificate, IsAFreshSelfSignedP256Certificate) {
  const auto a = make_certificate();
  const auto b = make_certificate();
  EXPECT_NE(a->fingerprint_sha256(), b->fingerprint_sha256());
  for (const auto& cert : {a, b}) {
    EXPECT_TRUE(is_fingerprint(cert->fingerprint_sha256(), FingerprintHash::Sha256)) << cert->fingerprint_sha256();
    EXPECT_EQ(cert->fingerprint_sha256(), certificate_fingerprint(cert->x509(), FingerprintHash::Sha256));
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
  EXPECT_FALSE(is_fingerprint(fingerprint.substr(3), FingerprintHash::Sha256));
  EXPECT_FALSE(is_fingerprint(std::string(fingerprint).replace(2, 1, "-"), FingerprintHash::Sha256));
  EXPECT_FALSE(is_fingerprint(std::string(fingerprint).replace(0, 1, "G"), FingerprintHash::Sha256));
}

}  // namespace
}  // namespace rtc
