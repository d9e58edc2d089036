// The signal-file reader on any bytes: an error names a line the input has, and a description
// it reads comes back the same from the file the program would write for it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "signal/json_reader.hpp"
#include "signal/signal_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto read = norvale::parse_signal_description(bytes);
  if (!read) {
    const auto lines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    FUZZ_CHECK(read.error().line >= 1 && read.error().line <= lines);
    FUZZ_CHECK(!read.error().message.empty());
    return 0;
  }
  const auto again = norvale::parse_signal_description(norvale::format_signal_file(*read));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *read);
  return 0;
}
