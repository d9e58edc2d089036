#pragma once
// A promise a fuzz target found broken: say which and abort, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : norvale::fuzz::broken(#condition, __FILE__, __LINE__))

namespace norvale::fuzz {

[[noreturn]] inline void broken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace norvale::fuzz
