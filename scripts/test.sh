#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#
#   bash scripts/test.sh [cmake options]      e.g. -DNORVALE_WERROR=ON, as CI does
#
# Runs as root, coming back through sudo when started by anyone else: the packages and the
# end-to-end tests' network namespaces need it. NORVALE_BUILD_DIR picks another build directory
# than build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVALE_BUILD_DIR:-$root/build}"
# shellcheck source=as_root.sh
source "$root/scripts/as_root.sh"
norvale_as_root "$@"

bash "$root/scripts/setup.sh"
# shellcheck source=ccache.sh
source "$root/scripts/ccache.sh"
norvale_ccache
# Debian's package flags (scripts/package_flags.sh): the tests run the program as the package ships
# it, and the package test packs this tree instead of compiling the program again.
# shellcheck source=package_flags.sh
source "$root/scripts/package_flags.sh"
norvale_package_flags "$root"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${NORVALE_LAUNCHER[@]}" \
  "-DCMAKE_CXX_FLAGS=$NORVALE_PACKAGE_CXXFLAGS" "-DCMAKE_EXE_LINKER_FLAGS=$NORVALE_PACKAGE_LDFLAGS" "$@"
# Two jobs: the machines this runs on are small and shared.
cmake --build "$build" -j2
# The Windows, arm64 and static Linux trees, for the platform and release tests (label platform).
bash "$root/scripts/cross_build.sh" -- "$@"
cd "$build"
# Two tests at a time; the lab tests never beside one another (see tests/CMakeLists.txt).
ctest --output-on-failure -j2
