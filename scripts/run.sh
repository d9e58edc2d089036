#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in the current directory, where it
# writes its signal file.
#
#   scripts/run.sh offer       (on one machine)
#   scripts/run.sh answer      (on the other)
#
# Set-up and build messages go to standard error, so standard output carries only the program's
# own lines. NORVALE_BUILD_DIR picks another build directory than build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVALE_BUILD_DIR:-$root/build}"

{
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j2 --target norvale
} >&2
exec "$build/norvale" "$@"
