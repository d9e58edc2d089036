#!/usr/bin/env bash
# Builds the release of the checked-out commit and writes it into dist/:
#
#   norvale-<version>-linux-x86_64.tar.gz   static program, any Linux distribution on x86-64
#   norvale-<version>-linux-arm64.tar.gz    static program, any Linux distribution on arm64
#   norvale-<version>-linux-armhf.tar.gz    static program, any Linux distribution on 32-bit ARM
#   norvale-<version>-windows-x86_64.zip    norvale.exe, no DLL beyond those of Windows
#   norvale_<version>_amd64.deb             the static x86-64 program as a Debian package
#   norvale_<version>_arm64.deb             the static arm64 program as a Debian package
#   norvale_<version>_armhf.deb             the static armhf program as a Debian package
#   SHA256SUMS                              for `sha256sum -c SHA256SUMS`
#
#   scripts/release.sh [--no-build]
#
# scripts/cross_build.sh builds the four programs first (build-static/, build-arm64/,
# build-armhf/, build-windows/; NORVALE_STATIC_TREE, NORVALE_ARM64_TREE, NORVALE_ARMHF_TREE and
# NORVALE_WINDOWS_TREE name other trees); --no-build packages what the trees already hold.
# NORVALE_DIST_DIR names another folder than dist/. Each archive unpacks into one folder
# norvale-<version>-<platform>/ with the program, README.txt and, on Linux, the manual page.
#
# The same source gives the same bytes: every time stamp in every archive and package is the time of
# the newest entry of doc/changelog (SOURCE_DATE_EPOCH, unless set already), owners are root, names
# are sorted and gzip stores no name or time. Git is not needed: a clone and a source tarball
# (`git archive`) of one commit give the same release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build=1
case "${1:-}" in
  "") ;;
  --no-build) build=0 ;;
  *) echo "usage: scripts/release.sh [--no-build]" >&2; exit 2 ;;
esac

die() { echo "release: $*" >&2; exit 1; }
abspath() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
static_tree=$(abspath "${NORVALE_STATIC_TREE:-$root/build-static}")
arm64_tree=$(abspath "${NORVALE_ARM64_TREE:-$root/build-arm64}")
armhf_tree=$(abspath "${NORVALE_ARMHF_TREE:-$root/build-armhf}")
windows_tree=$(abspath "${NORVALE_WINDOWS_TREE:-$root/build-windows}")
dist=$(abspath "${NORVALE_DIST_DIR:-$root/dist}")

version=$(sed -nE 's/^project\(norvale VERSION ([0-9.]+) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || die "no project(norvale VERSION ...) line in CMakeLists.txt"
head -n 1 "$root/doc/changelog" | grep -q "^norvale ($version) " ||
  die "doc/changelog does not start with an entry for $version"

for tool in tar gzip zip dpkg-deb dpkg-parsechangelog readelf strip aarch64-linux-gnu-strip \
  arm-linux-gnueabihf-strip x86_64-w64-mingw32-strip x86_64-w64-mingw32-objdump sha256sum md5sum; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing (Debian: zip, dpkg, dpkg-dev, binutils, binutils-aarch64-linux-gnu, binutils-arm-linux-gnueabihf, binutils-mingw-w64-x86-64)"
done

# One rule whether or not the tree is a git checkout: a tarball has no commit to take a time from,
# and a clone and a tarball of the same commit must give the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/doc/changelog" -S Timestamp) ||
    die "doc/changelog has no readable newest entry"
  echo "release: SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH" \
    "($(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')), the newest entry of doc/changelog" >&2
fi
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH"
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
umask 022
# Only a checkout of its own: a tarball unpacked inside some other clone is not that clone's commit.
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ] &&
  [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "release: warning: the work tree has uncommitted changes; the programs may not be those" \
    "of commit $(git -C "$root" log -1 --format=%h)" >&2
fi

if [ "$build" -eq 1 ]; then
  [ -f "$root/scripts/cross_build.sh" ] || die "scripts/cross_build.sh is missing; --no-build packages the trees as they are"
  bash "$root/scripts/cross_build.sh" static arm64 armhf windows
fi

# The package's fields come from cmake/Package.cmake, the one place that names them.
package_cmake="$root/cmake/Package.cmake"
maintainer=$(sed -nE 's/^set\(NORVALE_MAINTAINER "([^"]+)".*/\1/p' "$package_cmake")
summary=$(sed -nE 's/^set\(CPACK_PACKAGE_DESCRIPTION_SUMMARY "([^"]+)"\)$/\1/p' "$package_cmake")
description=$(sed -n '/^set(CPACK_PACKAGE_DESCRIPTION \[=\[$/,/\]=\])$/p' "$package_cmake" | sed '1d;$s/\]=\])$//')
if [ -z "$maintainer" ] || [ -z "$summary" ] || [ -z "$description" ]; then
  die "cmake/Package.cmake no longer sets NORVALE_MAINTAINER, CPACK_PACKAGE_DESCRIPTION_SUMMARY and CPACK_PACKAGE_DESCRIPTION as this script reads them"
fi

stage=$(mktemp -d /tmp/norvale-release.XXXXXX)
trap 'rm -rf "$stage"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A Linux program is released only when it has no program interpreter and no shared library: that
# is what lets it run on any distribution, old glibc included.
check_static_elf() {
  local bin=$1 machine=$2 headers
  [ -f "$bin" ] || die "$bin is missing (scripts/cross_build.sh builds it)"
  headers=$(readelf -hldW "$bin" 2>/dev/null) || die "$bin is not an ELF file"
  grep -Eq "^ +Machine: +(.* )?$machine\$" <<<"$headers" || die "$bin is not built for $machine"
  ! grep -q 'Requesting program interpreter' <<<"$headers" || die "$bin is linked dynamically"
  ! grep -q '(NEEDED)' <<<"$headers" || die "$bin needs shared libraries"
}
# Windows brings these DLLs itself; anything else (the MinGW runtime, OpenSSL, Opus) has to be
# linked into norvale.exe, or a plain Windows machine cannot start it.
windows_dlls='^(kernel32|user32|advapi32|ws2_32|iphlpapi|crypt32|bcrypt|secur32|ntdll|msvcrt|ucrtbase|api-ms-win-.*|ole32|shell32|shlwapi|userenv|mswsock|rpcrt4|dbghelp|winmm|gdi32)\.dll$'
check_windows_exe() {
  local exe=$1 headers dll
  [ -f "$exe" ] || die "$exe is missing (scripts/cross_build.sh builds it)"
  headers=$(x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null) || die "$exe is not a Windows program"
  grep -q 'file format pei-x86-64' <<<"$headers" || die "$exe is not a Windows x86-64 program"
  while read -r dll; do
    grep -Eiq "$windows_dlls" <<<"$dll" || die "$exe needs $dll, which Windows does not have"
  done < <(sed -nE 's/^\s*DLL Name: (.*)$/\1/p' <<<"$headers")
}

check_static_elf "$static_tree/norvale" X86-64
check_static_elf "$arm64_tree/norvale" AArch64
check_static_elf "$armhf_tree/norvale" ARM
check_windows_exe "$windows_tree/norvale.exe"

# Stripped copies: the release carries no debug information, which is most of an unstripped
# program's size. Each architecture has its own strip. The MinGW one writes a time into the PE
# header: SOURCE_DATE_EPOCH's, or the clock's without it.
mkdir -p "$stage/bin/x86_64" "$stage/bin/arm64" "$stage/bin/armhf" "$stage/bin/windows"
strip --strip-all --remove-section=.comment -o "$stage/bin/x86_64/norvale" "$static_tree/norvale"
aarch64-linux-gnu-strip --strip-all --remove-section=.comment -o "$stage/bin/arm64/norvale" "$arm64_tree/norvale"
arm-linux-gnueabihf-strip --strip-all --remove-section=.comment -o "$stage/bin/armhf/norvale" "$armhf_tree/norvale"
x86_64-w64-mingw32-strip --strip-all -o "$stage/bin/windows/norvale.exe" "$windows_tree/norvale.exe"

# readme <platform title> <command> <how to start it>: the archive's README.txt.
readme() {
  local title=$1 cmd=$2 start=$3
  cat <<EOF
norvale $version for $title

norvale checks that WebRTC audio flows both ways between two machines. It
runs on both of them: one takes the role offer, the other the role answer.
Nothing needs installing and no sound device is used.

$start

1. On machine A:  $cmd offer
   It writes norvale-offer.json into the current folder and waits at
   ENTER ANSWER JSON PATH:
2. Copy norvale-offer.json to machine B in any way (USB stick, mail, chat).
3. On machine B:  $cmd answer
   At ENTER OFFER JSON PATH: type the path of the copied file and press
   Enter. B writes norvale-answer.json.
4. Within 60 seconds, copy norvale-answer.json to machine A and type its
   path at A's prompt.
5. Both sides send each other two seconds of a test tone. The test has
   passed when both end with the line NORVALE=PASS: a direct UDP path
   exists between the two places and WebRTC audio gets through it both
   ways. A failed run ends with a line "Error: ..." that says what failed.

Both machines need outgoing UDP. norvale asks the public STUN server
stun.l.google.com (UDP port 19302) which address its machine is seen under
from outside; no TURN relay is used, so a symmetric NAT defeats the test.
EOF
}

# finish_dir <dir> <program>: fixed modes and times for everything under dir, whatever the umask
# and the clock; the program alone is executable.
finish_dir() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  chmod 0755 "$2"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}
tarball() {
  local platform=$1 bin=$2 title=$3
  local name="norvale-$version-$platform" dir="$stage/archives/norvale-$version-$platform"
  mkdir -p "$dir"
  cp "$bin" "$dir/norvale"
  cp "$root/doc/norvale.1" "$dir/norvale.1"
  readme "$title" ./norvale "$(
    printf '%s\n' "Run it in a terminal in this folder; it needs no other file. The manual page" \
      "norvale.1 tells more: man -l norvale.1"
  )" >"$dir/README.txt"
  finish_dir "$dir" "$dir/norvale"
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
    -C "$stage/archives" -cf - "$name" | gzip -9n >"$stage/out/$name.tar.gz"
}
winzip() {
  local name="norvale-$version-windows-x86_64" dir="$stage/archives/norvale-$version-windows-x86_64"
  mkdir -p "$dir"
  cp "$stage/bin/windows/norvale.exe" "$dir/norvale.exe"
  # CRLF: Notepad before Windows 10 (1809) shows a text file with bare LF line ends as one long
  # line, and every Windows editor reads CRLF.
  readme "Windows x86-64" norvale.exe "$(
    printf '%s\n' "Run it in a console in this folder: type cmd into the address bar of the" \
      "folder's window and press Enter. In PowerShell, type .\\norvale.exe instead" \
      "of norvale.exe. If Windows asks whether norvale.exe may use the network," \
      "allow it: the two machines have to reach each other."
  )" | sed 's/$/\r/' >"$dir/README.txt"
  finish_dir "$dir" "$dir/norvale.exe"
  (cd "$stage/archives" && find "$name" -type f | sort | zip -X -D -9 -q "$stage/out/$name.zip" -@)
}
deb() {
  local arch=$1 bin=$2 pkg="$stage/deb-$1"
  mkdir -p "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/man/man1" "$pkg/usr/share/doc/norvale" \
    "$pkg/usr/share/lintian/overrides"
  cp "$bin" "$pkg/usr/bin/norvale"
  gzip -9nc "$root/doc/norvale.1" >"$pkg/usr/share/man/man1/norvale.1.gz"
  gzip -9nc "$root/doc/changelog" >"$pkg/usr/share/doc/norvale/changelog.gz"
  cp "$root/doc/copyright" "$pkg/usr/share/doc/norvale/copyright"
  # Linked statically on purpose, so that the one package installs on every Debian and Ubuntu
  # release without depending on their libraries.
  printf 'norvale: statically-linked-binary [usr/bin/norvale]\n' >"$pkg/usr/share/lintian/overrides/norvale"
  (cd "$pkg" && find usr -type f | sort | xargs md5sum) >"$pkg/DEBIAN/md5sums"
  # Installed-Size as dpkg-gencontrol counts it: KiB per file rounded up, one per folder.
  local size
  size=$(cd "$pkg" && find usr \( -type d -printf '1024\n' \) -o \( -type f -printf '%s\n' \) |
    awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
  {
    printf 'Package: norvale\nVersion: %s\nArchitecture: %s\nMaintainer: %s\n' "$version" "$arch" "$maintainer"
    printf 'Installed-Size: %s\nSection: net\nPriority: optional\n' "$size"
    printf 'Description: %s\n' "$summary"
    # shellcheck disable=SC2001  # a prefix on every line
    sed 's/^/ /' <<<"$description"
  } >"$pkg/DEBIAN/control"
  finish_dir "$pkg" "$pkg/usr/bin/norvale"
  dpkg-deb --root-owner-group -Zxz --build "$pkg" "$stage/out/norvale_${version}_${arch}.deb" >/dev/null
}

mkdir -p "$stage/out" "$stage/archives"
tarball linux-x86_64 "$stage/bin/x86_64/norvale" "Linux x86-64 (any distribution)"
tarball linux-arm64 "$stage/bin/arm64/norvale" "Linux arm64 (any distribution)"
tarball linux-armhf "$stage/bin/armhf/norvale" "Linux armhf, 32-bit ARMv7 and later (any distribution)"
winzip
deb amd64 "$stage/bin/x86_64/norvale"
deb arm64 "$stage/bin/arm64/norvale"
deb armhf "$stage/bin/armhf/norvale"
(cd "$stage/out" && sha256sum -- norvale-* norvale_* >SHA256SUMS)

mkdir -p "$dist"
for f in "$stage"/out/*; do
  mv -f "$f" "$dist/"
  echo "$dist/${f##*/}"
done
