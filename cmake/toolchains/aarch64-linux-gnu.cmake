# Linux arm64 with Debian's cross compiler and the arm64 -dev packages (multiarch).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake ...
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NORVALE_TRIPLET aarch64-linux-gnu)
set(NORVALE_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian_multiarch.cmake)
