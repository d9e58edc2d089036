#!/usr/bin/env bash
# Runs a command inside another Linux root, in the caller's working folder.
#
#   chroot_run.sh ROOT ETC SHARE COMMAND...
#
# ETC, the caller's copy of the root's /etc (with its own hosts and resolv.conf), is seen as the
# root's /etc, and SHARE, a folder that holds the caller's working folder, as /mnt. The root itself
# is never written. The mounts are made in a mount namespace of this command's own: nobody else
# sees them, and they are gone when the command ends, however it ends.
set -eu
root=$1 etc=$2 share=$3
shift 3
if [ -z "${CHROOT_RUN_PRIVATE:-}" ]; then
  CHROOT_RUN_PRIVATE=1 exec unshare --mount --propagation private /bin/bash "${BASH_SOURCE[0]}" \
    "$root" "$etc" "$share" "$@"
fi
case $PWD in
  "$share" | "$share"/*) ;;
  *) echo "chroot_run: $PWD is not inside $share" >&2; exit 2 ;;
esac
mount --bind "$etc" "$root/etc"
mount --bind "$share" "$root/mnt"
# shellcheck disable=SC2016  # expanded by the root's shell
exec env -u CHROOT_RUN_PRIVATE chroot "$root" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "/mnt${PWD#"$share"}" "$@"
