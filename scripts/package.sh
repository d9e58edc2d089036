#!/usr/bin/env bash
# Builds the Debian package build/norvale_<version>_amd64.deb: the program and its manual page,
# compiled with Debian's hardening flags, stripped, with its dependencies read off the binary.
#
#   scripts/package.sh        then, on any Debian 12 machine: apt install ./norvale_*.deb
#
# It configures a build directory of its own (build/package) without tests or benchmarks, so
# neither GoogleTest nor Google Benchmark is needed. NORVALE_BUILD_DIR picks another directory
# than build/. NORVALE_PACKAGE_TREE names a tree that builds the program already (the package test
# names the tests' own tree): when it compiles and links every source exactly as build/package
# would, the package is made from it and nothing is compiled twice.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVALE_BUILD_DIR:-$root/build}"
pkg="$build/package"

bash "$root/scripts/setup.sh"
# The flags Debian's own packages are built with: fortified functions, stack protector, full RELRO.
# shellcheck source=package_flags.sh
source "$root/scripts/package_flags.sh"
norvale_package_flags "$root"
cmake -S "$root" -B "$pkg" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_CXX_FLAGS=$NORVALE_PACKAGE_CXXFLAGS" "-DCMAKE_EXE_LINKER_FLAGS=$NORVALE_PACKAGE_LDFLAGS" \
  -DNORVALE_BUILD_TESTS=OFF -DNORVALE_BUILD_BENCH=OFF

# Same program: every source that build/package compiles has the same compile command in the other
# tree, and the program's link line is the same, once each tree's own path is taken out. -Werror
# only turns warnings into errors, so a tree with NORVALE_WERROR=ON (CI's) still counts.
same_program() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import json, pathlib, sys

def commands(tree):
    tree = pathlib.Path(tree).resolve()
    norm = lambda text: [w for w in text.replace(str(tree), "<tree>").split() if w != "-Werror"]
    entries = json.loads((tree / "compile_commands.json").read_text())
    link = (tree / "CMakeFiles/norvale.dir/link.txt").read_text()
    return {e["file"]: norm(e["command"]) for e in entries}, norm(link)

try:
    (other, other_link), (mine, mine_link) = commands(sys.argv[1]), commands(sys.argv[2])
except (OSError, ValueError, KeyError) as e:
    sys.exit(f"package: {e}")
differ = [f for f, c in mine.items() if other.get(f) != c]
if differ or other_link != mine_link:
    sys.exit("package: it compiles " + (differ[0] if differ else "every source alike") + " otherwise" +
             ("" if other_link == mine_link else ", and links the program otherwise"))
EOF
}
tree=$pkg
if [ -n "${NORVALE_PACKAGE_TREE:-}" ]; then
  if same_program "$NORVALE_PACKAGE_TREE" "$pkg"; then
    tree=$(cd "$NORVALE_PACKAGE_TREE" && pwd)
    echo "package: made from $tree, which builds the program as $pkg would" >&2
  else
    echo "package: $NORVALE_PACKAGE_TREE does not build the program as $pkg would: building $pkg" >&2
  fi
fi
# Two jobs: the machines this runs on are small and shared.
cmake --build "$tree" -j2 --target norvale norvale_doc
rm -rf "$tree/cpack"
(cd "$tree" && cpack -G DEB -B "$tree/cpack")
deb=$(find "$tree/cpack" -maxdepth 1 -name 'norvale_*_amd64.deb' | head -n 1)
[ -n "$deb" ] || { echo "package: cpack left no norvale_*_amd64.deb in $tree/cpack" >&2; exit 1; }
mv -f "$deb" "$build/"
echo "$build/${deb##*/}"
