# Linux armhf (32-bit ARM, hard float: Raspberry Pi OS 32-bit) with Debian's cross compiler and the
# armhf -dev packages (multiarch).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# GCC notes on every std::vector iterator passed by value that its ARM calling convention changed
# in GCC 7.1: a matter only for linking with code built by GCC 6 or older, which a static program
# never does.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# The cross libc lives in /usr/arm-linux-gnueabihf, the armhf packages in the multiarch dirs.
# Paths under a root are searched as they are: with these roots, /usr/lib/arm-linux-gnueabihf is
# searched, /usr/lib and /usr/lib/x86_64-linux-gnu never.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf
  /usr/include/arm-linux-gnueabihf /usr/include)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# -L / : the dynamic loader and libraries of the armhf packages (libc6:armhf), which match the
# cross libc; a static binary ignores it.
find_program(NORVALE_QEMU_ARM qemu-arm-static NO_CMAKE_FIND_ROOT_PATH)
if(NOT NORVALE_QEMU_ARM)
  set(NORVALE_QEMU_ARM qemu-arm-static)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${NORVALE_QEMU_ARM};-L;/")
