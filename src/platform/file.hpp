#pragma once
// One open file, named by a UTF-8 path (a wide path on Windows, so any letter opens the right
// file). Bytes go through unchanged: no line-end translation anywhere.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

namespace platform {

class File {
 public:
  // The path must hold no NUL byte; callers check (a NUL would name another file).
  static std::expected<File, int> open_for_reading(std::string_view utf8_path);
  // Creates the file or empties it.
  static std::expected<File, int> create_for_writing(std::string_view utf8_path);

  ~File();
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
  File& operator=(File&&) = delete;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Up to buffer.size() bytes; 0 at the end of the file.
  std::expected<std::size_t, int> read(std::span<char> buffer);
  std::expected<void, int> write_all(std::string_view bytes);
  // Closes now and reports what the system said; the destructor would ignore it.
  std::expected<void, int> close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace platform
