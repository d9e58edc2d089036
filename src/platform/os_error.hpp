#pragma once
// Operating-system error numbers as the program reports them: errno on POSIX systems, the
// GetLastError() code on Windows. The kind names are the same on both, so one mistake reads the
// same everywhere.
#include <string>
#include <string_view>

namespace platform {

// The category of an error number (NotFound, PermissionDenied, ..., Uncategorized).
std::string_view os_error_kind(int code);

// The system's own untranslated text for an error number, without a trailing line end.
std::string os_error_message(int code);

// The error number of a name longer than the system takes: ENAMETOOLONG, on Windows
// ERROR_FILENAME_EXCED_RANGE.
int name_too_long_error();

}  // namespace platform
