#pragma once
// Unicode case mapping from the system's tables.
namespace platform {

// The simple lowercase mapping of one code point (itself when it has none).
char32_t simple_lowercase(char32_t c);

}  // namespace platform
