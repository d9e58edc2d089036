#pragma once
// Whole-file reads and writes with the operating system's error number on failure.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "console/session_error.hpp"

namespace norvale {

// Owns one open file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now and reports what close said; the destructor would ignore it.
  Outcome<void> close();

 private:
  int fd_;
};

// Every byte of the file at `path` (relative to the working directory), or a FileTooLarge error
// as soon as it holds more than `limit` bytes: a device or a pipe that never ends, or a huge file
// given by mistake, must not fill memory.
Outcome<std::string> read_whole_file(std::string_view path, std::size_t limit);

// Creates or empties the file at `path` and writes `bytes` to it.
Outcome<void> write_whole_file(std::string_view path, std::string_view bytes);

}  // namespace norvale
