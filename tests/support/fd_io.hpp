#pragma once
// C descriptors for the tests that replace or feed the standard streams: POSIX calls, or their
// Windows C runtime equivalents, behind one set of names.
#include <cstddef>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace test_io {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Both ends of a new pipe, in binary mode and not inherited; false when none could be made.
inline bool make_pipe(int fds[2]) {
#ifdef _WIN32
  return _pipe(fds, 1 << 20, _O_BINARY | _O_NOINHERIT) == 0;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

inline long read_fd(int fd, char* buffer, std::size_t size) {
#ifdef _WIN32
  return _read(fd, buffer, static_cast<unsigned>(size));
#else
  return static_cast<long>(::read(fd, buffer, size));
#endif
}

inline long write_fd(int fd, const char* bytes, std::size_t size) {
#ifdef _WIN32
  return _write(fd, bytes, static_cast<unsigned>(size));
#else
  return static_cast<long>(::write(fd, bytes, size));
#endif
}

inline int close_fd(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return ::close(fd);
#endif
}

inline int dup_fd(int fd) {
#ifdef _WIN32
  return _dup(fd);
#else
  return ::dup(fd);
#endif
}

inline int dup2_fd(int from, int to) {
#ifdef _WIN32
  return _dup2(from, to);
#else
  return ::dup2(from, to);
#endif
}

}  // namespace test_io
