#!/usr/bin/env bash
# Builds the Debian package build/norvale_<version>_amd64.deb: the program and its manual page,
# compiled with Debian's hardening flags, stripped, with its dependencies read off the binary.
#
#   scripts/package.sh        then, on any Debian 12 machine: apt install ./norvale_*.deb
#
# It configures a build directory of its own (build/package) without tests or benchmarks, so
# neither GoogleTest nor Google Benchmark is needed. NORVALE_BUILD_DIR picks another directory
# than build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVALE_BUILD_DIR:-$root/build}"
pkg="$build/package"

bash "$root/scripts/setup.sh"
# The flags Debian's own packages are built with: fortified functions, stack protector, full RELRO.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
cmake -S "$root" -B "$pkg" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DNORVALE_BUILD_TESTS=OFF -DNORVALE_BUILD_BENCH=OFF
# Two jobs: the machines this runs on are small and shared.
cmake --build "$pkg" -j2 --target norvale norvale_doc
rm -rf "$pkg/cpack"
(cd "$pkg" && cpack -G DEB -B "$pkg/cpack")
deb=$(find "$pkg/cpack" -maxdepth 1 -name 'norvale_*_amd64.deb' | head -n 1)
[ -n "$deb" ] || { echo "package: cpack left no norvale_*_amd64.deb in $pkg/cpack" >&2; exit 1; }
mv -f "$deb" "$build/"
echo "$build/${deb##*/}"
