# What the Linux cross toolchains share: Debian's cross compiler for NORVALE_TRIPLET, the -dev
# packages of that architecture (multiarch), and qemu-user (NORVALE_QEMU) to run what is built.
# Included by the toolchain file of each architecture, which sets the two first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${NORVALE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NORVALE_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NORVALE_TRIPLET})

# The cross libc lives in /usr/<triplet>, the architecture's packages in the multiarch dirs.
# Paths under a root are searched as they are: with these roots, /usr/lib/<triplet> is searched,
# /usr/lib and /usr/lib/x86_64-linux-gnu never.
set(CMAKE_FIND_ROOT_PATH /usr/${NORVALE_TRIPLET} /usr/lib/${NORVALE_TRIPLET} /usr/include/${NORVALE_TRIPLET}
  /usr/include)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${NORVALE_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# -L / : the dynamic loader and libraries of the architecture's packages (libc6:<arch>), which
# match the cross libc; a static binary ignores it.
find_program(NORVALE_QEMU_PROGRAM ${NORVALE_QEMU} NO_CMAKE_FIND_ROOT_PATH)
if(NOT NORVALE_QEMU_PROGRAM)
  set(NORVALE_QEMU_PROGRAM ${NORVALE_QEMU})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${NORVALE_QEMU_PROGRAM};-L;/")
