#!/usr/bin/env bash
# scripts/as_root.sh, the gate of the scripts that need root: a root shell goes straight on, even
# where sudo is not installed; anyone else comes back through sudo with the same script, arguments
# and build directory setting, or is told to use a root shell when there is no sudo. The non-root
# cases run as nobody with a stand-in sudo that only records how it was called.
# Usage: as_root_test.sh [<norvale-binary> <build-dir>]   (neither is used)
set -uo pipefail
[ "$(id -u)" -eq 0 ] || { echo "as_root_test: must run as root (it switches to nobody)"; exit 1; }
gate="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/as_root.sh"
work=$(mktemp -d /tmp/as_root_test.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin" "$work/nosudo"
cp "$gate" "$work/as_root.sh"
cat >"$work/script.sh" <<'SCRIPT'
source "$(dirname "$0")/as_root.sh"
norvale_as_root "$@"
echo "ran as $(id -u) with: $*"
SCRIPT
cat >"$work/bin/sudo" <<'SUDO'
#!/bin/sh
printf '[%s]' sudo "$@"
SUDO
chmod 755 "$work/bin/sudo"
chmod 644 "$work/as_root.sh" "$work/script.sh"

# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
basic_path=/usr/bin:/bin

out=$(cd "$work" && env PATH="$work/nosudo:$basic_path" bash script.sh a "b c" 2>&1; echo "exit $?")
check_equal "root without sudo installed runs the script itself" $'ran as 0 with: a b c\nexit 0' "$out"

out=$(cd "$work" && as_nobody env PATH="$work/bin:$basic_path" NORVALE_BUILD_DIR=/x bash script.sh a "b c" 2>&1)
check_equal "a user comes back through sudo with the script, its arguments and the build directory" \
  "[sudo][--preserve-env=NORVALE_BUILD_DIR][--][bash][script.sh][a][b c]" "$out"

out=$(cd "$work" && as_nobody env PATH="$work/nosudo:$basic_path" bash script.sh a 2>&1; echo "exit $?")
check_equal "a user without sudo is told to use a root shell, and nothing runs" \
  $'script.sh: needs root, and sudo is not installed: run it from a root shell\nexit 1' "$out"

checks_done
