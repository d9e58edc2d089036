#include "rtc/transport/openssl_owners.hpp"

#include <openssl/err.h>

namespace rtc::ossl {

std::string take_error_text() {
  std::string out;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

}  // namespace rtc::ossl
