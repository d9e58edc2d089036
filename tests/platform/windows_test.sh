#!/usr/bin/env bash
# The Windows build (build-windows/, or $NORVALE_WINDOWS_TREE) under Wine: its unit tests pass in a
# namespace that has only loopback; in the NAT lab norvale.exe passes whole runs against the native
# build in both roles and against itself, with the very console lines of the Linux program; the
# signal files it writes have the Linux program's layout byte for byte (LF line ends); and a typed
# path with blanks and non-ASCII letters reads the right file, both at a console and from a pipe.
# Usage: windows_test.sh <norvale-binary> <build-dir>
#
# Wine's sockets are made by its wineserver, so each namespace gets a prefix of its own: an exe
# that joins a wineserver started in another namespace talks from there. The prefixes are made
# before the timed runs (making one takes about 15 s). LC_ALL=C.UTF-8 tells Wine that file names
# and terminal input are UTF-8, as on any Debian system; in the C locale it maps both to ASCII.
# shellcheck disable=SC2046  # wine_env prints words for env(1); the scratch paths hold no blanks
set -uo pipefail
# shellcheck source=platform_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/platform_lib.sh"
platform_init "$@"
CHECK=("$E2E_PY" "$E2E_HERE/signal_check.py")

platform_tree windows build-windows NORVALE_WINDOWS_TREE
tree=$PLATFORM_TREE
exe=$tree/norvale.exe
units=(console_test signal_test platform_test ice_transport_test runtime_test)
platform_need "$exe"
for u in "${units[@]}"; do platform_need "$tree/tests/$u.exe"; done
for tool in wine wineserver; do
  command -v "$tool" >/dev/null || { echo "FAIL - $tool is missing: run scripts/setup_cross.sh"; exit 1; }
done

wine_env() { # prefix: the environment of every Wine command, as words for env(1)
  echo "WINEPREFIX=$E2E_WORK/wine/$1 HOME=$E2E_WORK/home WINEDEBUG=-all LC_ALL=C.UTF-8" \
    "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree=d;mshtml=d"
}
wine_stop() { # namespace prefix: ends that prefix's wineserver and everything it runs, bounded
  timeout -k 5 30 ip netns exec "$1" env $(wine_env "$2") wineserver -k >/dev/null 2>&1
  timeout -k 5 30 ip netns exec "$1" env $(wine_env "$2") wineserver -w >/dev/null 2>&1
}

# --- unit tests, in a namespace of the test's own -------------------------------------------------
mkdir -p "$E2E_WORK/wine" "$E2E_WORK/home"
platform_loopback_ns
# shellcheck disable=SC2016  # run at exit
platform_on_exit 'wine_stop "$PLATFORM_NS" u'
start=$SECONDS
timeout -k 5 180 ip netns exec "$PLATFORM_NS" env $(wine_env u) wineboot -i >"$E2E_WORK/wineboot.log" 2>&1
wine_stop "$PLATFORM_NS" u
echo "# wine prefix made in $((SECONDS - start)) s"
if [ ! -f "$E2E_WORK/wine/u/system.reg" ]; then
  e2e_check "wineboot makes a prefix" false
  sed 's/^/    | /' "$E2E_WORK/wineboot.log"
  e2e_done
fi
# The lab hosts' prefixes are copies, made while no wineserver runs.
cp -a "$E2E_WORK/wine/u" "$E2E_WORK/wine/a"
cp -a "$E2E_WORK/wine/u" "$E2E_WORK/wine/b"

for u in "${units[@]}"; do
  platform_unit "windows: tests/$u.exe passes under Wine" "$E2E_WORK/$u.log" \
    ip netns exec "$PLATFORM_NS" env $(wine_env u) wine "$tree/tests/$u.exe"
done
wine_stop "$PLATFORM_NS" u

# --- whole runs in the NAT lab --------------------------------------------------------------------
e2e_lab nat
wine_a="env $(wine_env a) wine $exe"
wine_b="env $(wine_env b) wine $exe"
pass=(--norvale-pass a --norvale-pass b --bytes-match)
E2E_A_CMD="$wine_a offer" e2e_run exe-offers --timeout 150
e2e_expect exe-offers "norvale.exe offers, Linux answers: both pass with the same console lines" "${pass[@]}"
E2E_B_CMD="$wine_b answer" e2e_run exe-answers --timeout 150
e2e_expect exe-answers "Linux offers, norvale.exe answers: both pass with the same console lines" "${pass[@]}"
E2E_A_CMD="$wine_a offer" E2E_B_CMD="$wine_b answer" e2e_run exe-both --timeout 150
e2e_expect exe-both "norvale.exe on both hosts: both pass" "${pass[@]}"

# Signal files: the checker wants the exact four-line form with LF, and the exe's must equal the
# Linux program's in everything but the SDP text.
w=$E2E_WORK
e2e_check "norvale.exe's offer file has the layout and the SDP of a Linux one" \
  "${CHECK[@]}" "$w/exe-offers/a/norvale-offer.json" --type offer --host "$NETLAB_ADDR_A" --srflx "$NETLAB_WAN_A"
e2e_check "norvale.exe's answer file has the layout and the SDP of a Linux one" \
  "${CHECK[@]}" "$w/exe-answers/b/norvale-answer.json" --type answer --host "$NETLAB_ADDR_B" --srflx "$NETLAB_WAN_B"
e2e_check "norvale.exe's offer file is byte for byte the Linux one's with the SDP masked" \
  platform_same_layout "$w/exe-offers/a/norvale-offer.json" "$w/exe-answers/a/norvale-offer.json"
e2e_check "norvale.exe's answer file is byte for byte the Linux one's with the SDP masked" \
  platform_same_layout "$w/exe-answers/b/norvale-answer.json" "$w/exe-offers/b/norvale-answer.json"

# A path with blanks and non-ASCII letters, typed at a console: with a terminal as its standard
# input, Wine gives the exe a real console (its console host reads the terminal), so the exe reads
# the line as UTF-16 from the console; from a pipe it reads UTF-8 bytes.
odd="Göteborg ünïcode/offer file.json"
E2E_B_CMD="$wine_b answer" e2e_run console-path --timeout 150 --b-tty --b-carry-as "$odd"
e2e_expect console-path "norvale.exe reads '$odd' typed at a console: both pass" "${pass[@]}"
E2E_B_CMD="$wine_b answer" e2e_run pipe-path --timeout 150 --b-carry-as "$odd"
e2e_expect pipe-path "norvale.exe reads '$odd' as UTF-8 from a pipe: both pass" "${pass[@]}"

wine_stop "$NETLAB_NS_A" a
wine_stop "$NETLAB_NS_B" b
e2e_check "no Wine process is left in the lab hosts" \
  test -z "$(ip netns pids "$NETLAB_NS_A")$(ip netns pids "$NETLAB_NS_B")"
e2e_done
