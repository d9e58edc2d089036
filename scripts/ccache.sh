# shellcheck shell=bash
# Sourced by the scripts that build a tree: puts ccache in front of the compiler when it is
# installed. Its cache lives outside the clone (CCACHE_DIR, default /var/cache/norvale/ccache, as
# for scripts/cross_build.sh), so a second run on the same machine, from a fresh clone in the same
# place too, compiles only what changed. A fresh machine gains nothing and loses little.
#
#   source scripts/ccache.sh; norvale_ccache
#   cmake ... "${NORVALE_LAUNCHER[@]}"
#
# NORVALE_LAUNCHER is always passed, empty without ccache, so a tree configured with ccache
# before does not keep calling a ccache that is gone. The environment variable also reaches trees
# configured for the first time by the tests themselves (the package test's build/package).
# NORVALE_CCACHE=0 turns it off.
# shellcheck disable=SC2034  # NORVALE_LAUNCHER is for the script that sources this file
norvale_ccache() {
  NORVALE_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=)
  [ "${NORVALE_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null || return 0
  export CCACHE_DIR="${CCACHE_DIR:-${NORVALE_CACHE:-/var/cache/norvale}/ccache}"
  # A few GB hold every tree (native, package, sanitizers, fuzz, cross) of a few versions.
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  mkdir -p "$CCACHE_DIR" || return 0
  # Paths relative to the clone and no build folder in the hash: trees that compile a source alike
  # (the native and the static one) share its object.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
  NORVALE_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}
