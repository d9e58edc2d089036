#!/usr/bin/env bash
# The manual page doc/norvale.1: groff and man render it without a single warning (at the usual
# terminal widths), and it has every section a reader of norvale(1) looks for.
# Usage: man_test.sh [<norvale-binary> <build-dir>]   (neither is used)
set -uo pipefail
page="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/doc/norvale.1"
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# Empty output, and the command's own output shown when there is any.
silent() {
  local out
  out=$("$@" 2>&1 >/dev/null)
  # shellcheck disable=SC2001  # a prefix on every line
  [ -z "$out" ] || { sed 's/^/    /' <<<"$out"; return 1; }
}

check "groff -ww -z -man reports nothing" silent groff -ww -z -man "$page"
for width in 64 80 120; do
  check "man --warnings renders it at $width columns without a warning" \
    silent env LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -l "$page"
done
headings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b | grep -E '^[A-Z][A-Z ]+$')
for section in NAME SYNOPSIS DESCRIPTION "RUNNING A TEST" OUTPUT "EXIT STATUS" FILES NETWORK EXAMPLES \
  "SEE ALSO"; do
  check "it has the section $section" grep -qx "$section" <<<"$headings"
done
checks_done
