# shellcheck shell=bash
# Sourced by the scripts that need root (apt-get, network namespaces). A root shell goes on as it
# is: a minimal Debian machine has no sudo there, and needs none. Anyone else comes back through
# sudo, keeping the build directory setting.
norvale_as_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  if ! command -v sudo >/dev/null 2>&1; then
    echo "${0##*/}: needs root, and sudo is not installed: run it from a root shell" >&2
    exit 1
  fi
  exec sudo --preserve-env=NORVALE_BUILD_DIR -- bash "$0" "$@"
}
