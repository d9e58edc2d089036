# shellcheck shell=bash
# Sourced by the browser tests: checks the program and the tools they need, and installs the
# drivers that the lock file names (no browser download) on a machine that has none yet.
#   web_prepare <test-name> <norvale-binary>     sets norvale to the program's absolute path
web_prepare() {
  local name=$1 tool dir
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
