# shellcheck shell=bash
# Sourced by scripts/setup_cross.sh: the machine's own Debian archive, so that the source packages
# and the Debian 11 root come from where its binaries do. The project names no package host of its
# own: a machine whose apt sources name none is told what to add.
#
#   norvale_apt_mirror ARCHIVE [ETC] [SKIP]   ARCHIVE: debian or debian-security; ETC: apt's folder
#                                             (default /etc/apt); SKIP: a sources file to pass over
#
# Prints the first URI of a binary ("deb") entry, in either format, whose path ends in /ARCHIVE;
# entries that are commented out or disabled (Enabled: no) do not count. Without one it prints
# what to add on stderr and returns 1.
norvale_apt_mirror() {
  local want=$1 etc=${2:-/etc/apt} skip=${3:-} f found="" suite=bookworm
  [ "$want" != debian-security ] || suite=bookworm-security
  for f in "$etc/sources.list" "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
    if [ ! -f "$f" ] || [ "$f" = "$skip" ]; then continue; fi
    found=$(
      case $f in
        # deb822: blank lines part the entries; a field's name is case-insensitive.
        *.sources) awk '
          function flush() { if (deb && enabled) for (i = 1; i <= n; i++) print uris[i]
            deb = 0; enabled = 1; n = 0 }
          BEGIN { enabled = 1 }
          /^[[:space:]]*$/ { flush(); next }
          /^#/ { next }
          { name = tolower($1) }
          name == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
          name == "enabled:" { enabled = tolower($2) != "no" }
          name == "uris:" { for (i = 2; i <= NF; i++) uris[++n] = $i }
          END { flush() }' "$f" ;;
        # One line per entry: deb [options] URI suite components
        *) awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; break } }' "$f" ;;
      esac | grep -E "/$want/?\$" | head -n 1 || true)
    [ -z "$found" ] || break
  done
  if [ -z "$found" ]; then
    cat >&2 <<EOF
${0##*/}: the apt sources in $etc name no Debian archive for $suite (a "deb" entry whose URI ends
in /$want). Add the one this machine's packages come from, for example to
$etc/sources.list.d/debian.sources, then run this again:

Types: deb
URIs: http://<the Debian mirror you use>/$want
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    return 1
  fi
  echo "${found%/}"
}
