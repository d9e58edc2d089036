# Linux armhf (32-bit ARM, hard float: Raspberry Pi OS 32-bit) with Debian's cross compiler and the
# armhf -dev packages (multiarch).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake ...
set(CMAKE_SYSTEM_PROCESSOR arm)
set(NORVALE_TRIPLET arm-linux-gnueabihf)
set(NORVALE_QEMU qemu-arm-static)
# GCC notes on every std::vector iterator passed by value that its ARM calling convention changed
# in GCC 7.1: a matter only for linking with code built by GCC 6 or older, which a static program
# never does.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian_multiarch.cmake)
