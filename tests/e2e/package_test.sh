#!/usr/bin/env bash
# The Debian package as a user meets it: scripts/package.sh builds norvale_<version>_amd64.deb with
# the fields apt shows and the libraries it needs; lintian finds no error in it; apt-get installs
# it; the installed norvale, found on PATH, passes a whole run in both roles behind the NAT
# routers; and its installed manual page shows the final state block the program really prints.
# The package is removed again afterwards unless it was installed before.
# Usage: package_test.sh <norvale-binary> <build-dir>   (the binary is not used: the package is
# made from the build directory's tree when that builds the program with the package's own flags,
# as scripts/test.sh's does, and from a tree of its own otherwise)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_init "$@"
BUILD=$(cd "${2:?usage: $0 <norvale-binary> <build-dir>}" && pwd)
ROOT=$(cd "$E2E_HERE/../.." && pwd)
version=$(sed -nE 's/^project\(norvale VERSION ([0-9.]+).*/\1/p' "$ROOT/CMakeLists.txt")

was_installed=0
dpkg-query -W -f='${Status}' norvale 2>/dev/null | grep -q 'install ok installed' && was_installed=1
# shellcheck disable=SC2317  # run by the EXIT trap
_package_remove() {
  [ "$was_installed" -eq 1 ] || apt-get purge -y -qq norvale >/dev/null 2>&1 || true
}
# Chained before e2e_init's own EXIT trap; netlab keeps both.
eval "set -- $(trap -p EXIT)"
# shellcheck disable=SC2064  # the earlier trap's command is taken now, as it stands
trap "_package_remove; $3" EXIT

if ! deb=$(NORVALE_BUILD_DIR="$BUILD" NORVALE_PACKAGE_TREE="$BUILD" bash "$ROOT/scripts/package.sh" \
  2>"$E2E_WORK/package.log" | tail -n 1); then
  e2e_check "scripts/package.sh builds the package" false
  tail -n 30 "$E2E_WORK/package.log" | sed 's/^/    | /'
  e2e_done
fi
grep -E '^package: ' "$E2E_WORK/package.log" | sed 's/^/# /'
e2e_check "scripts/package.sh writes build/norvale_${version}_amd64.deb" \
  test "$deb" = "$BUILD/norvale_${version}_amd64.deb" -a -f "$deb"

field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
echo "# Depends: $depends"
e2e_check "the package is version $version, amd64, in section net, with a maintainer" \
  test "$(field Version)" = "$version" -a "$(field Architecture)" = amd64 -a "$(field Section)" = net \
  -a -n "$(field Maintainer)"
# OpenSSL, Opus and the C++ runtime are linked statically and SRTP runs on OpenSSL, so libc is the
# only shared library left: no libsrtp2, no NSS under it, no libstdc++.
# shellcheck disable=SC2016  # the inner shell expands them
e2e_check "its Depends come from the binary: libc6 among them, no libsrtp2, NSS, libnice, GLib or libstdc++" \
  bash -c 'grep -Eq "(^|, )libc6( |,|$)" <<<"$1" && ! grep -Eq "libsrtp|libnss|libnspr|libnice|libglib|libstdc" <<<"$1"' \
  _ "$depends"
# shellcheck disable=SC2016  # the inner shell expands them
e2e_check "it holds the program, its manual page, copyright and changelog" \
  bash -c 'l=$(dpkg-deb -c "$1" | awk "{print \$6}"); for f in ./usr/bin/norvale ./usr/share/man/man1/norvale.1.gz \
    ./usr/share/doc/norvale/copyright ./usr/share/doc/norvale/changelog.gz; do grep -qx "$f" <<<"$l" || exit 1; done' _ "$deb"

lintian --fail-on error --tag-display-limit 0 "$deb" >"$E2E_WORK/lintian.txt" 2>&1
lintian_rc=$?
sed 's/^/# lintian: /' "$E2E_WORK/lintian.txt"
e2e_check "lintian reports no error" test "$lintian_rc" -eq 0

apt-get install -y -qq --no-install-recommends "$deb" >"$E2E_WORK/apt.log" 2>&1 || sed 's/^/    | /' "$E2E_WORK/apt.log"
e2e_check "apt-get install ./norvale_${version}_amd64.deb installs it" \
  test "$(dpkg-query -W -f='${Status} ${Version}' norvale 2>/dev/null)" = "install ok installed $version"
e2e_check "norvale on PATH is the installed /usr/bin/norvale" test "$(command -v norvale)" = /usr/bin/norvale
e2e_check "man finds the installed manual page" test "$(man -w norvale 2>/dev/null)" = /usr/share/man/man1/norvale.1.gz

e2e_lab nat
E2E_A_CMD="norvale offer" E2E_B_CMD="norvale answer" e2e_run installed --timeout 150
e2e_expect installed "the installed norvale passes a whole run behind two NAT routers" \
  --norvale-pass a --norvale-pass b --bytes-match

# The start banner and the final state block as the run printed them and as the installed manual
# page shows them (without its indentation).
manual=$(LC_ALL=C.UTF-8 MANWIDTH=80 man norvale 2>/dev/null | col -bx | sed -E 's/^ +//')
for block in "banner:^NORVALE=RUNNING$:^STUN_SERVER=" "final state block:^===== NORVALE STATE =====$:^NORVALE=PASS$"; do
  IFS=: read -r what first last <<<"$block"
  printed=$(sed -nE "/$first/,/$last/p" "$E2E_WORK/installed/out/a.stdout")
  documented=$(sed -nE "/$first/,/$last/p" <<<"$manual")
  e2e_check "the manual page shows the $what that the run printed" test -n "$printed" -a "$printed" = "$documented"
done
e2e_done
