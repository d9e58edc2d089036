#!/usr/bin/env bash
# A release needs no git: the checked-out commit as a source tarball (`git archive`, no history)
# and as a clone build their four programs and scripts/release.sh packs them; both releases are the
# same bytes, SHA256SUMS first. The tarball's release says where its time stamps come from.
# Both copies build at one fixed path, one after the other: the native flags name the source
# folder (dpkg-buildflags maps it out of the debug paths), so only there does ccache find the
# objects of the last run and of the other copy. Builds at other paths and depths are the release
# test's and the platform tests' concern.
# In a tree that is not a git checkout there is nothing to compare with: the test is skipped
# (exit 77). Needs what scripts/release.sh needs (scripts/setup_cross.sh).
# Usage: source_tree_test.sh [<norvale-binary> <build-dir>]   (neither is used)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../support/checks.sh
source "$root/tests/support/checks.sh"
if ! command -v git >/dev/null || [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" != "$root" ]; then
  echo "source_tree_test: skipped: $root is not a git checkout, so there is no clone to compare with"
  exit 77
fi
commit=$(git -C "$root" rev-parse HEAD)
echo "# commit $commit"
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
  echo "# the work tree has uncommitted changes: this tests the commit, without them"
work=$(mktemp -d /tmp/norvale-source-tree.XXXXXX)
place=/tmp/norvale-source-tree
exec 8>"$place.lock"
flock -w 3000 8 || { echo "source_tree_test: another run has held $place.lock for 50 minutes"; exit 1; }
trap 'rm -rf "$work" "$place"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
rm -rf "$place"

# Each copy builds in its own trees, from its own time rule, with ccache paths relative to itself.
unset SOURCE_DATE_EPOCH NORVALE_STATIC_TREE NORVALE_ARM64_TREE NORVALE_ARMHF_TREE NORVALE_WINDOWS_TREE \
  NORVALE_DIST_DIR CCACHE_BASEDIR

# shellcheck disable=SC2317  # run by check
unpack_archive() { mkdir -p "$place" && git -C "$root" archive --format=tar "$commit" | tar -x -C "$place"; }
# shellcheck disable=SC2317  # run by check
no_checkout() { [ ! -e "$place/.git" ] && ! git -C "$place" rev-parse --git-dir >/dev/null 2>&1; }
# shellcheck disable=SC2317  # run by check
make_clone() { git clone -q --no-local --no-checkout "$root" "$place" && git -C "$place" checkout -q --detach "$commit"; }

# release TREE NAME: the programs without their unit tests (the release carries none), then the
# release of them into $work/dist-NAME.
release() {
  local tree=$1 name=$2 start=$SECONDS rc
  {
    timeout 2400 bash "$tree/scripts/cross_build.sh" static arm64 armhf windows -- -DNORVALE_BUILD_TESTS=OFF &&
      NORVALE_DIST_DIR="$work/dist-$name" timeout 600 bash "$tree/scripts/release.sh" --no-build
  } >"$work/$name.log" 2>&1
  rc=$?
  echo "# $name: release built in $((SECONDS - start)) s"
  [ "$rc" -eq 0 ] || tail -n 30 "$work/$name.log" | sed 's/^/    | /'
  return "$rc"
}
check "git archive makes the tarball, and it unpacks" unpack_archive
check "the unpacked tarball is no git checkout" no_checkout
check "the tarball builds its release" release "$place" tarball
rm -rf "$place"
check "git clone makes the clone at the same commit" make_clone
check "the clone builds its release" release "$place" clone
check "the tarball's release names the newest entry of doc/changelog as its time" \
  grep -q '^release: SOURCE_DATE_EPOCH=[0-9]* (.*), the newest entry of doc/changelog$' "$work/tarball.log"

check "SHA256SUMS from the tarball and from the clone are byte for byte the same" \
  cmp "$work/dist-tarball/SHA256SUMS" "$work/dist-clone/SHA256SUMS"
sed 's/^/# /' "$work/dist-clone/SHA256SUMS" 2>/dev/null
# shellcheck disable=SC2016  # the inner shell expands them
check "both releases hold the same files: four archives, three packages and SHA256SUMS" \
  bash -c 'a=$(ls "$1"); [ "$a" = "$(ls "$2")" ] && [ "$(grep -c "\.tar\.gz$\|\.zip$" <<<"$a") $(grep -c "\.deb$" <<<"$a") $(wc -l <<<"$a")" = "4 3 8" ]' _ \
  "$work/dist-tarball" "$work/dist-clone"
for f in "$work"/dist-clone/norvale*; do
  check "${f##*/} is the same from the tarball" cmp "$f" "$work/dist-tarball/${f##*/}"
done
checks_done
