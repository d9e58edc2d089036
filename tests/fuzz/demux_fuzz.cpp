// The datagram demultiplexer on any bytes: only the first two bytes decide.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "rtc/transport/demux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  const auto kind = rtc::classify(datagram);
  FUZZ_CHECK(rtc::classify(datagram.first(std::min<std::size_t>(size, 2))) == kind);
  return 0;
}
