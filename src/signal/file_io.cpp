#include "signal/file_io.hpp"

#include "platform/file.hpp"

namespace norvale {
namespace {

// The system stops a path at its first NUL, so a path holding one would name another file.
Outcome<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return fail(SessionError::io("InvalidInput", "file name contained an unexpected NUL byte"));
  }
  return {};
}

}  // namespace

Outcome<std::string> read_whole_file(std::string_view path, std::size_t limit) {
  if (auto ok = check_path(path); !ok) return fail(std::move(ok.error()));
  auto file = platform::File::open_for_reading(path);
  if (!file) return fail(SessionError::os(file.error()));
  std::string bytes;
  char chunk[16384];
  for (;;) {
    auto n = file->read(chunk);
    if (!n) return fail(SessionError::os(n.error()));
    if (*n == 0) return bytes;
    if (*n > limit - bytes.size()) {
      return fail(SessionError::io("FileTooLarge", "file is larger than " + std::to_string(limit) + " bytes"));
    }
    bytes.append(chunk, *n);
  }
}

Outcome<void> write_whole_file(std::string_view path, std::string_view bytes) {
  if (auto ok = check_path(path); !ok) return fail(std::move(ok.error()));
  auto file = platform::File::create_for_writing(path);
  if (!file) return fail(SessionError::os(file.error()));
  if (auto written = file->write_all(bytes); !written) return fail(SessionError::os(written.error()));
  // Some file systems report a failed write only here.
  if (auto closed = file->close(); !closed) return fail(SessionError::os(closed.error()));
  return {};
}

}  // namespace norvale
