#include "platform/file.hpp"

#include <windows.h>

#include "platform/windows/error_codes.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

std::expected<std::intptr_t, int> open_path(std::string_view utf8_path, DWORD access, DWORD disposition) {
  const auto wide = windows::widen(utf8_path);
  if (!wide) return std::unexpected(static_cast<int>(ERROR_NO_UNICODE_TRANSLATION));
  const HANDLE h = CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Windows refuses a folder as "access denied"; say what POSIX says, so the mistake reads the same.
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = windows::kDirectoryNotSupported;
    }
    return std::unexpected(static_cast<int>(error));
  }
  return reinterpret_cast<std::intptr_t>(h);
}

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::expected<File, int> File::open_for_reading(std::string_view utf8_path) {
  auto h = open_path(utf8_path, GENERIC_READ, OPEN_EXISTING);
  if (!h) return std::unexpected(h.error());
  return File(*h);
}

std::expected<File, int> File::create_for_writing(std::string_view utf8_path) {
  auto h = open_path(utf8_path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!h) return std::unexpected(h.error());
  return File(*h);
}

File::~File() {
  if (handle_ != kClosed) CloseHandle(native(handle_));
}

std::expected<std::size_t, int> File::read(std::span<char> buffer) {
  DWORD n = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!ReadFile(native(handle_), buffer.data(), size, &n, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(static_cast<int>(error));
  }
  return n;
}

std::expected<void, int> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(native(handle_), bytes.data(), size, &written, nullptr)) {
      return std::unexpected(static_cast<int>(GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<void, int> File::close() {
  const auto handle = std::exchange(handle_, kClosed);
  if (handle != kClosed && !CloseHandle(native(handle))) return std::unexpected(static_cast<int>(GetLastError()));
  return {};
}

}  // namespace platform
