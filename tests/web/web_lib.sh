# shellcheck shell=bash
# Sourced by the browser tests: checks the program and the tools they need, and installs the
# drivers that the lock file names (no browser download) on a machine that has none yet.
#   web_prepare <test-name> <norvale-binary>     sets norvale to the program's absolute path (and
#                                                web_name, for web_finish)
web_prepare() {
  local name=$1 tool dir
  web_name=$name
  norvale=${2:-}
  if [ -z "$norvale" ] || [ ! -x "$norvale" ]; then
    echo "$name: norvale binary '$norvale' not found (usage: $name.sh <norvale-binary> <build-dir>)" >&2
    return 1
  fi
  norvale="$(cd "$(dirname "$norvale")" && pwd)/$(basename "$norvale")"
  for tool in /usr/bin/chromium /usr/bin/firefox-esr pulseaudio pacat node npm; do
    command -v "$tool" >/dev/null || { echo "$name: $tool missing (scripts/setup.sh installs it)" >&2; return 1; }
  done
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  if [ ! -f "$dir/node_modules/playwright-core/package.json" ] || [ ! -f "$dir/node_modules/puppeteer-core/package.json" ]; then
    (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1 timeout 300 npm ci --no-audit --no-fund >&2) || {
      echo "$name: npm ci failed" >&2; return 1; }
  fi
}

# The traps of a test's shell: a signal exits with its usual code, so that `$1` runs once, on EXIT.
# Set after netlab_up, whose own traps they replace: `$1` must then call netlab_down.
web_traps() {
  # The command is fixed now, on purpose.
  # shellcheck disable=SC2064
  trap "$1" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# On EXIT of a shell that drives one lab: the driver (pid in `driver`, if any) stops before its
# lab goes away.
web_lab_finish() {
  [ -n "$driver" ] && kill -TERM "$driver" 2>/dev/null && wait "$driver" 2>/dev/null
  netlab_down
}

# On EXIT of the top shell: the shells in `pids` stop; `work` goes only after a pass (`status` 0).
# shellcheck disable=SC2154  # the variables are the caller's
web_finish() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  pids=()
  if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "$web_name: pages and consoles kept in $work" >&2; fi
}
