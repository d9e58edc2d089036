#pragma once
// STUN, DTLS, RTP and RTCP share one ICE component; the first byte tells them apart (RFC 7983),
// the second splits RTCP from RTP (RFC 5761).
#include <cstdint>
#include <span>
#include <string_view>

namespace rtc {

enum class PacketKind { Stun, Dtls, Rtp, Rtcp, Unknown };

PacketKind classify(std::span<const uint8_t> datagram);

std::string_view to_string(PacketKind kind);

}  // namespace rtc
