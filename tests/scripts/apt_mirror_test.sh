#!/usr/bin/env bash
# scripts/apt_mirror.sh, where scripts/setup_cross.sh takes its Debian archive from: only the
# machine's own apt sources, in either format, and never a host of its own. Each case is a
# made-up apt folder; one without a usable entry must fail and say what to add.
# Usage: apt_mirror_test.sh [<norvale-binary> <build-dir>]   (neither is used)
set -uo pipefail
# shellcheck source=../../scripts/apt_mirror.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/apt_mirror.sh"
work=$(mktemp -d /tmp/apt_mirror_test.XXXXXX)
trap 'rm -rf "$work"' EXIT

# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

deb822_main='Types: deb
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main'
deb822_both="$deb822_main

Types: deb
URIs: http://security.example/debian-security/
Suites: bookworm-security
Components: main"

# name | archive | file=contents ... (files under the case's etc/, \n as written) | expected
# A case expects the URI it prints, or "FAIL" for a failure with the message on stderr.
cases=(
  "deb822 entry|debian|sources.list.d/debian.sources=$deb822_main|http://mirror.example/debian"
  "deb822 security entry, trailing slash dropped|debian-security|sources.list.d/debian.sources=$deb822_both|http://security.example/debian-security"
  "one-line entry with options|debian|sources.list=deb [arch=amd64 signed-by=/k.gpg] http://line.example/debian bookworm main|http://line.example/debian"
  "a .list file in sources.list.d|debian-security|sources.list.d/sec.list=deb http://sec.example/debian-security bookworm-security main|http://sec.example/debian-security"
  "sources.list comes before sources.list.d|debian|sources.list=deb http://first.example/debian bookworm main;sources.list.d/debian.sources=$deb822_main|http://first.example/debian"
  "a commented-out line does not count|debian|sources.list=# deb http://old.example/debian bookworm main|FAIL"
  "a deb-src line does not count|debian|sources.list=deb-src http://src.example/debian bookworm main|FAIL"
  "a deb822 deb-src entry does not count|debian|sources.list.d/s.sources=Types: deb-src
URIs: http://src.example/debian
Suites: bookworm|FAIL"
  "a disabled deb822 entry does not count, the next one does|debian|sources.list.d/a.sources=Types: deb
URIs: http://off.example/debian
Enabled: no

types: deb
uris: http://on.example/debian|http://on.example/debian"
  "the URIs of one entry belong to that entry alone|debian|sources.list.d/a.sources=Types: deb-src
URIs: http://src.example/debian

Types: deb
URIs: http://other.example/ubuntu|FAIL"
  "an archive of another name is not Debian's|debian|sources.list=deb http://x.example/debian-ports sid main|FAIL"
  "the file being skipped (setup_cross.sh's own deb-src list)|debian|sources.list.d/norvale-src.sources=$deb822_main|FAIL"
  "no sources at all|debian||FAIL"
)

n=0
for c in "${cases[@]}"; do
  IFS='|' read -r -d '' name archive files expected <<<"$c"
  expected=${expected%$'\n'}
  n=$((n + 1))
  etc=$work/$n
  mkdir -p "$etc/sources.list.d"
  if [ -n "$files" ]; then
    IFS=';' read -r -d '' -a entries <<<"$files"
    for e in "${entries[@]}"; do
      e=${e%$'\n'}
      printf '%s\n' "${e#*=}" >"$etc/${e%%=*}"
    done
  fi
  out=$(norvale_apt_mirror "$archive" "$etc" "$etc/sources.list.d/norvale-src.sources" 2>"$work/$n.err")
  rc=$?
  if [ "$expected" = FAIL ]; then
    # The message names what to add: an entry for the right suite and archive.
    suite=bookworm
    [ "$archive" = debian ] || suite=bookworm-security
    msg_ok=no
    grep -q "^Suites: $suite\$" "$work/$n.err" && grep -q "^URIs: http://<the Debian mirror you use>/$archive\$" "$work/$n.err" &&
      grep -qF "$etc/sources.list.d/" "$work/$n.err" && msg_ok=yes
    check_equal "$name: fails, prints nothing, says what to add" "1 - yes" "$rc $out- $msg_ok"
  else
    check_equal "$name" "0 $expected" "$rc $out"
  fi
done

checks_done
