# shellcheck shell=bash
# Sourced by the scripts and tests of the cross builds: where scripts/setup_cross.sh keeps what it
# builds. NORVALE_CACHE is the one setting; the rest follows from it, so nothing can point at a
# prefix or root that setup_cross.sh did not make.
NORVALE_CACHE=${NORVALE_CACHE:-/var/cache/norvale}
# OpenSSL and Opus cross-built for Windows x86-64 (include/, lib/, lib/pkgconfig/)
NORVALE_WIN_PREFIX=$NORVALE_CACHE/x86_64-w64-mingw32/current
# Debian 11 (minbase) root that the fully static Linux binary is tested in
NORVALE_BULLSEYE_ROOT=$NORVALE_CACHE/chroot/bullseye-amd64
export NORVALE_CACHE NORVALE_WIN_PREFIX NORVALE_BULLSEYE_ROOT
