# Windows x86-64 with Debian's mingw-w64. The -posix compilers: std::thread and friends need
# winpthread, which the win32-threads flavour lacks.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake ...
# OpenSSL and Opus come from the prefix that scripts/setup_cross.sh builds: the cache variable
# NORVALE_WIN_PREFIX, else the environment's (scripts/cross_env.sh), else the default cache.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NORVALE_WIN_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NORVALE_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORVALE_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NORVALE_WIN_TRIPLE}-windres)

if(NOT NORVALE_WIN_PREFIX)
  if(DEFINED ENV{NORVALE_WIN_PREFIX} AND NOT "$ENV{NORVALE_WIN_PREFIX}" STREQUAL "")
    set(_norvale_prefix "$ENV{NORVALE_WIN_PREFIX}")
  else()
    set(_norvale_prefix /var/cache/norvale/${NORVALE_WIN_TRIPLE}/current)
  endif()
  set(NORVALE_WIN_PREFIX "${_norvale_prefix}" CACHE PATH
    "OpenSSL and Opus built for Windows (scripts/setup_cross.sh)")
endif()
# try_compile projects read this file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORVALE_WIN_PREFIX)
if(NOT EXISTS "${NORVALE_WIN_PREFIX}/lib/pkgconfig/openssl.pc")
  message(FATAL_ERROR "no OpenSSL for Windows in ${NORVALE_WIN_PREFIX}: run scripts/setup_cross.sh")
endif()
# `current` is a symlink, while the .pc files name the real directory; CMake re-roots every path
# that is not textually under a root, so the root must be the real directory.
file(REAL_PATH "${NORVALE_WIN_PREFIX}" NORVALE_WIN_PREFIX_REAL)

set(CMAKE_FIND_ROOT_PATH /usr/${NORVALE_WIN_TRIPLE} "${NORVALE_WIN_PREFIX_REAL}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files and nothing of the host's. They hold absolute paths, so
# no sysroot is prepended.
set(ENV{PKG_CONFIG_LIBDIR} "${NORVALE_WIN_PREFIX_REAL}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The C and C++ runtimes and winpthread linked in: the exe needs only Windows' own DLLs.
# GCC 12's <typeinfo> defines type_info::operator== inline in C++23 while the static libstdc++
# (tinfo.o, pulled in by any RTTI use) defines it too, and PE's linker rejects the pair (GCC
# PR 110572). Both are the same function; the native ELF build still catches real duplicates.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

find_program(NORVALE_WINE wine NO_CMAKE_FIND_ROOT_PATH)
if(NORVALE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${NORVALE_WINE}")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
