#!/usr/bin/env bash
# The release as a user meets it: scripts/release.sh builds every target and writes the archives,
# the Debian packages and SHA256SUMS; the sums check; each archive unpacks into its one folder;
# each program in them starts and prints what the native build prints without a role (x86-64
# directly, arm64 under qemu-aarch64-static, armhf under qemu-arm-static, norvale.exe under Wine in a
# prefix of its own), inside
# a network namespace with only loopback; the packages have their fields, no Depends, the same
# program as the tarball, and no lintian error; and a second run writes the same bytes. Needs no
# git: it passes in a source tarball (`git archive`) too.
# Usage: release_test.sh <native norvale> <native build dir>   (the build dir is not used)
# NORVALE_RELEASE_NO_BUILD=1 packages the trees as they are (scripts/release.sh --no-build); the
# trees and the dist folder follow release.sh's variables. Needs root for the namespace.
set -uo pipefail
# The release's time stamps come from doc/changelog, and tar shows them in UTC here.
unset SOURCE_DATE_EPOCH
export TZ=UTC
native=$(realpath "${1:?usage: release_test.sh <native norvale> <native build dir>}")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
version=$(sed -nE 's/^project\(norvale VERSION ([0-9.]+) .*/\1/p' "$root/CMakeLists.txt")
work=$(mktemp -d /tmp/norvale-release-test.XXXXXX)
ns=nvrel$$
ns_made=0
export WINEPREFIX="$work/wine" WINEDEBUG=-all
wine_made=0

# shellcheck source=../support/netns.sh
source "$root/tests/support/netns.sh"
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  if [ "$wine_made" = 1 ]; then
    timeout 20 wineserver -k >/dev/null 2>&1
    timeout 20 wineserver -w >/dev/null 2>&1
  fi
  [ "$ns_made" = 1 ] && netns_remove "$ns"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# shellcheck source=../support/checks.sh
source "$root/tests/support/checks.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "release_test: must run as root (the programs run in a network namespace of their own)"
  exit 1
fi

# --- the release --------------------------------------------------------------------------
dist="$work/dist"
no_build=()
[ "${NORVALE_RELEASE_NO_BUILD:-0}" = 1 ] && no_build=(--no-build)
NORVALE_DIST_DIR="$dist" timeout 3300 bash "$root/scripts/release.sh" "${no_build[@]}" >"$work/release.log" 2>&1
status=$?
check "scripts/release.sh ends with status 0" test "$status" -eq 0
if [ "$status" -ne 0 ]; then
  tail -n 40 "$work/release.log" | sed 's/^/    | /'
  checks_done; exit
fi
tarballs=("norvale-$version-linux-x86_64.tar.gz" "norvale-$version-linux-arm64.tar.gz"
  "norvale-$version-linux-armhf.tar.gz")
zipfile="norvale-$version-windows-x86_64.zip"
debs=("norvale_${version}_amd64.deb" "norvale_${version}_arm64.deb" "norvale_${version}_armhf.deb")
artifacts=("${tarballs[@]}" "$zipfile" "${debs[@]}")
expected_files=$(printf '%s\n' "${artifacts[@]}" SHA256SUMS | sort)
check "dist holds the four archives, the three packages and SHA256SUMS, nothing else" \
  test "$(ls "$dist")" = "$expected_files"
# shellcheck disable=SC2016  # the inner shell expands them
check "sha256sum -c SHA256SUMS passes" bash -c 'cd "$1" && sha256sum --strict -c SHA256SUMS >/dev/null' _ "$dist"
check "SHA256SUMS names every archive and package" \
  test "$(awk '{print $2}' "$dist/SHA256SUMS" | sort)" = "$(printf '%s\n' "${artifacts[@]}" | sort)"

# --- the archives ---------------------------------------------------------------------------
# Each unpacks into norvale-<version>-<platform>/ and nothing else.
listing() { # archive
  case $1 in
    *.tar.gz) tar -tzf "$1" ;;
    *.zip) unzip -Z1 "$1" ;;
  esac | sed 's:/$::' | sort
}
for archive in "${tarballs[@]}" "$zipfile"; do
  dir=${archive%.tar.gz}; dir=${dir%.zip}
  case $archive in
    *.zip) want=$(printf '%s\n' "$dir/README.txt" "$dir/norvale.exe") ;;
    *) want=$(printf '%s\n' "$dir" "$dir/README.txt" "$dir/norvale" "$dir/norvale.1") ;;
  esac
  check "$archive unpacks into $dir/ with $(sed -n 's:^[^/]*/::p' <<<"$want" | paste -sd ' ') alone" \
    test "$(listing "$dist/$archive")" = "$want"
  mkdir -p "$work/unpacked"
  case $archive in
    *.zip) unzip -q -d "$work/unpacked" "$dist/$archive" ;;
    *) tar -xzf "$dist/$archive" -C "$work/unpacked" ;;
  esac
done
for archive in "${tarballs[@]}"; do
  # shellcheck disable=SC2016  # the inner shell expands them
  check "$archive: files owned by 0/0 and dated by the newest entry of doc/changelog" bash -c '
    tar -tvzf "$1" --numeric-owner --full-time | awk -v d="$2" "\$2 != \"0/0\" || \$4 \" \" \$5 != d { bad = 1 } END { exit bad }"' \
    _ "$dist/$archive" "$(date -d "$(sed -n 's/^ -- .*>  //p' "$root/doc/changelog" | head -n 1)" '+%Y-%m-%d %H:%M:%S')"
done
# README.txt ends its lines with LF on Linux, with CRLF for Notepad on Windows.
x86_dir="$work/unpacked/norvale-$version-linux-x86_64"
arm_dir="$work/unpacked/norvale-$version-linux-arm64"
armhf_dir="$work/unpacked/norvale-$version-linux-armhf"
win_dir="$work/unpacked/norvale-$version-windows-x86_64"
# shellcheck disable=SC2317  # run by check
lf_only() { ! grep -q $'\r' "$1"; }
# shellcheck disable=SC2317  # run by check
crlf_only() { test "$(grep -c $'\r$' "$1")" = "$(wc -l <"$1")"; }
# shellcheck disable=SC2016  # eval expands them
check "the Linux README.txt has LF line ends and says ./norvale offer" \
  eval 'lf_only "$x86_dir/README.txt" && grep -qF "./norvale offer" "$x86_dir/README.txt"'
# shellcheck disable=SC2016  # eval expands them
check "the Windows README.txt has CRLF line ends and says norvale.exe offer" \
  eval 'crlf_only "$win_dir/README.txt" && grep -qF "norvale.exe offer" "$win_dir/README.txt"'
# shellcheck disable=SC2016  # the inner shell expands them
check "the Linux archives carry the manual page as doc/norvale.1 has it" \
  bash -c 'for d in "${@:2}"; do cmp -s "$d/norvale.1" "$1" || exit 1; done' _ "$root/doc/norvale.1" "$x86_dir" "$arm_dir" "$armhf_dir"

# A Linux program for any distribution has no program interpreter and needs no shared library.
# shellcheck disable=SC2317  # run by check
static_elf() { # binary machine
  local headers
  headers=$(readelf -hldW "$1" 2>/dev/null) || return 1
  grep -Eq "^ +Machine: +(.* )?$2\$" <<<"$headers" && ! grep -q 'Requesting program interpreter' <<<"$headers" &&
    ! grep -q '(NEEDED)' <<<"$headers"
}
check "the x86-64 program is a static x86-64 executable" static_elf "$x86_dir/norvale" X86-64
check "the arm64 program is a static AArch64 executable" static_elf "$arm_dir/norvale" AArch64
check "the armhf program is a static 32-bit ARM executable" static_elf "$armhf_dir/norvale" ARM

# --- the programs start ---------------------------------------------------------------------
# Without a role each program prints the banner, the usage and the role error, and ends with 1:
# no socket is opened, and the namespace of loopback alone makes sure nothing could leave.
ns_made=1
if ! { ip netns add "$ns" && ip -n "$ns" link set lo up; }; then
  check "the network namespace $ns comes up" false
  checks_done; exit
fi
in_ns() { ip netns exec "$ns" "$@"; }
run_bare() { # name command...: stdout, stderr and status of a run without a role in the
  # namespace, from the program's folder, CR removed
  local name=$1; shift
  (cd "$(dirname "${@: -1}")" && in_ns timeout 60 "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err")
  echo $? >"$work/$name.status"
  sed -i 's/\r$//' "$work/$name.out" "$work/$name.err"
}
# shellcheck disable=SC2317  # run by check
same_as_native() { # name
  local f ok=0
  for f in out err status; do
    if ! cmp -s "$work/native.$f" "$work/$1.$f"; then
      diff -u --label "native $f" --label "$1 $f" "$work/native.$f" "$work/$1.$f" | sed 's/^/    /'
      ok=1
    fi
  done
  return "$ok"
}
run_bare native "$native"
# shellcheck disable=SC2016  # the inner shell expands them
check "the native build prints the banner first when started without a role" \
  bash -c 'head -n 1 "$1" | grep -qx NORVALE=RUNNING && test "$(cat "$2")" -ne 0' _ "$work/native.out" "$work/native.status"
run_bare x86_64 "$x86_dir/norvale"
check "the x86-64 program prints what the native build prints, and ends the same" same_as_native x86_64
run_bare arm64 qemu-aarch64-static "$arm_dir/norvale"
check "the arm64 program under qemu-aarch64-static prints the same, and ends the same" same_as_native arm64
run_bare armhf qemu-arm-static "$armhf_dir/norvale"
check "the armhf program under qemu-arm-static prints the same, and ends the same" same_as_native armhf
# The prefix is made first, so that Wine's own messages about making it stay out of the run.
wine_made=1
WINEDLLOVERRIDES="mscoree,mshtml=" in_ns timeout 180 wineboot -i >"$work/wineboot.log" 2>&1
check "Wine makes a prefix of its own" test $? -eq 0 -a -d "$WINEPREFIX/drive_c/windows"
run_bare windows wine "$win_dir/norvale.exe"
check "norvale.exe under Wine prints the same, and ends the same" same_as_native windows

# --- the Debian packages --------------------------------------------------------------------
for deb in "${debs[@]}"; do
  arch=${deb##*_}; arch=${arch%.deb}
  field() { dpkg-deb -f "$dist/$deb" "$1"; }
  check "$deb: norvale $version for $arch, section net, priority optional, a maintainer" \
    test "$(field Package) $(field Version) $(field Architecture) $(field Section) $(field Priority)" \
    = "norvale $version $arch net optional" -a -n "$(field Maintainer)"
  check "$deb: no Depends or Pre-Depends (the program is static)" \
    test -z "$(field Depends)$(field Pre-Depends)"
  # shellcheck disable=SC2016  # the inner shell expands them
  check "$deb: it installs the program, its manual page, copyright and changelog" bash -c '
    l=$(dpkg-deb -c "$1" | awk "\$1 !~ /^d/ {print \$6}" | sort)
    w=$(printf "%s\n" ./usr/bin/norvale ./usr/share/doc/norvale/changelog.gz ./usr/share/doc/norvale/copyright \
      ./usr/share/lintian/overrides/norvale ./usr/share/man/man1/norvale.1.gz | sort)
    test "$l" = "$w"' _ "$dist/$deb"
  mkdir -p "$work/deb-$arch"
  dpkg-deb -x "$dist/$deb" "$work/deb-$arch"
  case $arch in amd64) tar_dir=$x86_dir ;; arm64) tar_dir=$arm_dir ;; *) tar_dir=$armhf_dir ;; esac
  check "$deb: its /usr/bin/norvale is the tarball's program" cmp -s "$work/deb-$arch/usr/bin/norvale" "$tar_dir/norvale"
  timeout 300 lintian --fail-on error --tag-display-limit 0 "$dist/$deb" >"$work/lintian-$arch.txt" 2>&1
  lintian_status=$?
  sed 's/^/# lintian: /' "$work/lintian-$arch.txt"
  check "$deb: lintian reports no error" test "$lintian_status" -eq 0
done

# --- the same bytes again -------------------------------------------------------------------
# Two seconds on, so that a time stamp taken from the clock (zip keeps even seconds) shows.
sleep 2
NORVALE_DIST_DIR="$work/dist2" timeout 300 bash "$root/scripts/release.sh" --no-build >"$work/release2.log" 2>&1
check "a second run of scripts/release.sh --no-build ends with status 0" test $? -eq 0
for f in "${artifacts[@]}" SHA256SUMS; do
  check "the second run writes $f byte for byte again" cmp "$dist/$f" "$work/dist2/$f"
done
checks_done; exit
