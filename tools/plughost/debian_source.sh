#!/usr/bin/env bash
# Downloads one version of a Debian source package into DIR with apt's own
# client, from the archives the machine's apt already uses.
# usage: debian_source.sh PACKAGE VERSION DIR
# When apt knows no source index at all (no deb-src entry), it is given one
# beside each binary entry it has, in the same format and with the same
# options, and its lists are read again: root only.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: debian_source.sh PACKAGE VERSION DIR" >&2; exit 2; }
package=$1 version=$2 dir=$3

add_source_entries() {
  local list parts f lists=() stanzas=()
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  [ -f "$list" ] && lists+=("$list")
  for f in "$parts"/*.list; do [ -f "$f" ] && [ "${f##*/}" != plughost-deb-src.list ] && lists+=("$f"); done
  for f in "$parts"/*.sources; do [ -f "$f" ] && [ "${f##*/}" != plughost-deb-src.sources ] && stanzas+=("$f"); done
  # One-line entries (sources.list and *.list): the same line as deb-src.
  [ ${#lists[@]} -eq 0 ] || sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "${lists[@]}" | sort -u \
    > "$parts/plughost-deb-src.list"
  # deb822 entries (*.sources): each enabled stanza of type deb again, typed deb-src.
  [ ${#stanzas[@]} -eq 0 ] || awk 'BEGIN { RS = ""; FS = "\n" }
       {
         deb = 0; off = 0; out = ""
         for (i = 1; i <= NF; i++) {
           if ($i ~ /^[[:space:]]*#/) continue
           if (tolower($i) ~ /^types:/ && (" " substr($i, 7) " ") ~ /[[:space:]]deb[[:space:]]/) { deb = 1; $i = "Types: deb-src" }
           if (tolower($i) ~ /^enabled:[[:space:]]*no/) off = 1
           out = out $i "\n"
         }
         if (deb && !off) printf "%s%s", (n++ ? "\n" : ""), out
       }' "${stanzas[@]}" > "$parts/plughost-deb-src.sources"
  for f in "$parts/plughost-deb-src.list" "$parts/plughost-deb-src.sources"; do
    if [ -s "$f" ]; then echo "Added apt source entries in $f"; else rm -f "$f"; fi
  done
}

fetch() { mkdir -p "$dir" && (cd "$dir" && apt-get source --download-only -q "$package=$version"); }

if [ -z "$(apt-get indextargets 'Created-By: Sources' 2>/dev/null)" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "apt has no source entries (deb-src) to fetch $package $version from; ./run as root adds them," >&2
    echo "or add deb-src beside the deb entries in /etc/apt and run apt-get update" >&2
    exit 1
  fi
  add_source_entries
  # A list that fails to come (an archive without sources) leaves the rest usable.
  apt-get update -q || echo "apt-get update reported errors; fetching $package $version all the same" >&2
fi
fetch && exit 0
# The source lists may be older than the entries: read them again, once.
[ "$(id -u)" -eq 0 ] || { echo "as root, apt-get update may bring $package $version" >&2; exit 1; }
apt-get update -q || echo "apt-get update reported errors; fetching $package $version all the same" >&2
fetch
