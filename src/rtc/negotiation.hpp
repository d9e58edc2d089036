#pragma once
// Offer/answer content: what our media sections say, and what an answer settles. Pure functions
// over the SDP model and the media engine, so they are tested without any transport.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc/media/media_engine.hpp"
#include "rtc/sdp/sdp.hpp"
#include "rtc/track_info.hpp"
#include "rtc/transport/certificate.hpp"
#include "rtc/types.hpp"

namespace rtc {

// The DTLS role a description's a=setup gives (RFC 5763): the offerer may take either
// (actpass), the answerer picks active (DTLS client) or passive (DTLS server).
enum class DtlsSetup { Actpass, Active, Passive };

// "actpass", "active", "passive": the attribute's value.
std::string_view to_string(DtlsSetup setup);

// A section's a=setup, if it has one this stack knows (holdconn and anything else: nullopt).
std::optional<DtlsSetup> dtls_setup(const sdp::MediaSection& section);

// The transport attributes every section of ours carries (BUNDLE: the same in all).
struct LocalTransport {
  std::string ice_ufrag;
  std::string ice_pwd;
  std::string fingerprint_sha256;
  DtlsSetup setup = DtlsSetup::Actpass;
  std::vector<Candidate> candidates;
  bool end_of_candidates = false;
};

struct LocalTransceiver {
  std::string mid;
  MediaKind kind = MediaKind::Audio;
  RtpTransceiverDirection direction = RtpTransceiverDirection::Sendrecv;
  std::optional<LocalTrack> track;  // none when nothing is sent
};

struct SessionIdentity {
  uint64_t session_id = 0;
  uint64_t session_version = 0;
  std::string cname;
};

// A codec both sides agreed on: the payload type on the wire and the one the application
// registered (they differ when the offerer numbered the codec otherwise).
struct NegotiatedCodec {
  uint8_t payload_type = 0;
  uint8_t registered_payload_type = 0;
  RtpCodecCapability capability;  // rtcp_feedback: the feedback both sides agreed on
};

struct NegotiatedMedia {
  std::string mid;
  std::vector<NegotiatedCodec> codecs;
  std::vector<sdp::Extmap> extensions;
  bool send = false;     // we send to the peer
  bool receive = false;  // the peer sends to us
  std::optional<uint32_t> remote_ssrc;
  std::string remote_stream_id;
  std::string remote_track_id;
};

sdp::SessionDescription build_offer(const MediaEngine& engine, const SessionIdentity& identity,
                                    const std::vector<LocalTransceiver>& transceivers, const LocalTransport& transport);

// Matches every audio section of `offer` that we can serve with an audio transceiver, giving it
// the section's mid; a section that no transceiver serves gains a new receive-only one. Done when
// an answer is applied, not when it is created.
void match_answer_transceivers(const MediaEngine& engine, const sdp::SessionDescription& offer,
                               std::vector<LocalTransceiver>& transceivers);

// Answers every section of `offer` as match_answer_transceivers would match them (on a copy:
// `transceivers` is left as it is): the offerer's payload types and extension ids are kept; any
// other section is refused with port 0. Any offer has an answer: at worst one that refuses all.
sdp::SessionDescription build_answer(const MediaEngine& engine, const SessionIdentity& identity,
                                     const sdp::SessionDescription& offer,
                                     const std::vector<LocalTransceiver>& transceivers,
                                     const LocalTransport& transport);

// What an applied offer/answer pair settles for the transceiver with `mid`; nullopt when its
// section was refused. `local` and `remote` are our and the peer's description of the pair.
std::optional<NegotiatedMedia> negotiate(const MediaEngine& engine, const std::string& mid,
                                         const sdp::SessionDescription& local, const sdp::SessionDescription& remote,
                                         bool local_is_offer);

// Puts the current candidates into every section of a description of ours.
void set_candidates(sdp::SessionDescription& description, const std::vector<Candidate>& candidates,
                    bool end_of_candidates);

// The first section of the BUNDLE group (or the first accepted section): its transport rules
// for all of them.
const sdp::MediaSection* bundle_transport_section(const sdp::SessionDescription& description);

// The fingerprint the DTLS handshake checks the peer's certificate against: of those a section
// lists (RFC 8122 lets a peer offer several hashes), the one with the strongest hash this stack
// computes; empty when it computes none of them.
std::optional<PeerFingerprint> checked_fingerprint(const sdp::MediaSection& section);

}  // namespace rtc
