#pragma once
// Windows error codes that mingw's headers lack.
namespace platform::windows {

// ERROR_DIRECTORY_NOT_SUPPORTED: "An operation is not supported on a directory."
inline constexpr unsigned long kDirectoryNotSupported = 336;

}  // namespace platform::windows
