#!/usr/bin/env bash
# Builds norvale for the other machines it runs on, each in a tree of its own:
#
#   scripts/cross_build.sh [windows] [arm64] [armhf] [static] [-- cmake options]   (none named: all)
#
#   windows  build-windows/norvale.exe: Windows x86-64 (mingw-w64), and the unit tests of the
#            modules with system code (console, files, platform, ICE transport, runtime) as .exe
#   arm64    build-arm64/norvale: fully static Linux arm64, and the WebRTC layer's unit tests
#   armhf    build-armhf/norvale: fully static Linux armhf (32-bit ARM), and the same unit tests
#   static   build-static/norvale: fully static Linux x86-64, for any distribution
#
# Trees: NORVALE_WINDOWS_TREE, NORVALE_ARM64_TREE, NORVALE_ARMHF_TREE, NORVALE_STATIC_TREE (default
# build-<name>/ in the repository). scripts/setup_cross.sh installs the compilers and builds the
# Windows libraries first (quick when done already). With ccache installed every tree uses it; its
# cache lives outside the clone (CCACHE_DIR, default /var/cache/norvale/ccache).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=as_root.sh
source "$root/scripts/as_root.sh"
norvale_as_root "$@"

targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    windows | arm64 | armhf | static) targets+=("$1") ;;
    --) shift; break ;;
    *) echo "usage: scripts/cross_build.sh [windows] [arm64] [armhf] [static] [-- cmake options]" >&2; exit 2 ;;
  esac
  shift
done
[ ${#targets[@]} -gt 0 ] || targets=(windows arm64 armhf static)

bash "$root/scripts/setup_cross.sh"
# shellcheck source=cross_env.sh
source "$root/scripts/cross_env.sh"

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-$NORVALE_CACHE/ccache}"
  # Paths relative to the clone and no build folder in the hash: the static tree compiles exactly
  # what the native tree compiled, so it only links.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# The unit tests each tree builds: those that exercise what differs on that system.
windows_tests="console_test;signal_test;platform_test;ice_transport_test;runtime_test"
arm_tests=""
for src in "$root"/tests/unit/*_test.cpp; do
  name=${src##*/}; name=${name%.cpp}
  # The WebRTC layer's tests: every test of a module under src/rtc (see tests/CMakeLists.txt).
  if grep -qE "^ +(.* )?$name:rtc[a-z_]*( |\)|$)" "$root/tests/CMakeLists.txt"; then
    [ "$name" = srtp_session_test ] && continue  # compares with libsrtp2, which has no static build
    arm_tests+="${arm_tests:+;}$name"
  fi
done

build() {
  local tree=$1 tests=$2; shift 2
  local options=(-DNORVALE_BUILD_BENCH=OFF "${launcher[@]}")
  if [ -n "$tests" ]; then
    options+=(-DNORVALE_BUILD_TESTS=ON "-DNORVALE_UNIT_TESTS=$tests")
  else
    options+=(-DNORVALE_BUILD_TESTS=OFF)
  fi
  mkdir -p "$tree"
  cmake -S "$root" -B "$tree" "${options[@]}" "$@" >"$tree/configure.log" 2>&1 ||
    { cat "$tree/configure.log" >&2; echo "cross_build: configuring $tree failed" >&2; return 1; }
  # The default target is just the program and the tests named: make builds the targets given
  # to --target one after another, which would leave a core idle while each test compiles.
  cmake --build "$tree" -j2
}

# The released programs are stripped, so the cross trees carry no debug information (it is the
# larger part of their compile time: the exe was 74 MB with it).
lean=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
# The static tree compiles with the native tree's flags (scripts/test.sh), so with ccache it finds
# every object there and only links.
# shellcheck source=package_flags.sh
source "$root/scripts/package_flags.sh"
norvale_package_flags "$root"
native=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS=$NORVALE_PACKAGE_CXXFLAGS"
  "-DCMAKE_EXE_LINKER_FLAGS=$NORVALE_PACKAGE_LDFLAGS")

for target in "${targets[@]}"; do
  case "$target" in
    windows)
      build "${NORVALE_WINDOWS_TREE:-$root/build-windows}" "$windows_tests" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/x86_64-w64-mingw32.cmake" "${lean[@]}" "$@" ;;
    arm64)
      build "${NORVALE_ARM64_TREE:-$root/build-arm64}" "$arm_tests" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake" -DNORVALE_STATIC=ON "${lean[@]}" "$@" ;;
    armhf)
      build "${NORVALE_ARMHF_TREE:-$root/build-armhf}" "$arm_tests" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/arm-linux-gnueabihf.cmake" -DNORVALE_STATIC=ON "${lean[@]}" "$@" ;;
    static)
      build "${NORVALE_STATIC_TREE:-$root/build-static}" "" -DNORVALE_STATIC=ON "${native[@]}" "$@" ;;
  esac
done
