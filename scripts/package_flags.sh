# shellcheck shell=bash
# The compiler and linker flags of Debian's own packages: fortified functions, stack protector,
# full RELRO. scripts/package.sh builds the package with them, and scripts/test.sh builds the tested
# tree with them too, so that the package test can pack the objects the tests ran instead of
# compiling the program a second time (NORVALE_PACKAGE_TREE, see scripts/package.sh).
#
#   norvale_package_flags ROOT    sets NORVALE_PACKAGE_CXXFLAGS and NORVALE_PACKAGE_LDFLAGS
#
# Taken in the repository root whatever the caller's folder: dpkg-buildflags maps the current
# folder out of the debug paths, and both trees must get the same flags.
# shellcheck disable=SC2034  # both variables are for the script that sources this file
norvale_package_flags() {
  local flags
  flags=$(cd "$1" && export DEB_BUILD_MAINT_OPTIONS=hardening=+all &&
    printf '%s %s\n%s\n' "$(dpkg-buildflags --get CPPFLAGS)" "$(dpkg-buildflags --get CXXFLAGS)" \
      "$(dpkg-buildflags --get LDFLAGS)") || return 1
  NORVALE_PACKAGE_CXXFLAGS=$(sed -n 1p <<<"$flags")
  NORVALE_PACKAGE_LDFLAGS=$(sed -n 2p <<<"$flags")
}
