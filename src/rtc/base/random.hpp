#pragma once
// The one source of random values that go on the wire or into a description: ICE credentials,
// STUN transaction ids, the ICE tie-breaker, SSRCs, CNAMEs and session ids. All come from
// OpenSSL's generator, as RFC 8489 asks for transaction ids: a value a third party can predict
// lets it answer for the peer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rtc::random {

// Fills `out`. Without a working generator nothing here may be made at all: the process ends.
void fill(std::span<uint8_t> out);

uint32_t u32();
uint64_t u64();

// `length` characters drawn evenly from `alphabet` (at most 256 characters).
std::string token(std::size_t length, std::string_view alphabet);

}  // namespace rtc::random
