#!/usr/bin/env bash
# Reads a deliverable DLL's PE header back: address-space layout
# randomisation and no-execute data allowed (DYNAMIC_BASE, NX_COMPAT), and the
# operating-system and subsystem versions of the oldest Windows supported,
# XP (5.1).
set -u
file=$1
fail() { echo "FAIL $file: $*"; exit 1; }
[ -f "$file" ] || fail "not built"
dump=$(i686-w64-mingw32-objdump -p "$file") || fail "objdump failed"
field() { awk -v f="$1" '$1 == f {print $2; exit}' <<<"$dump"; }
flags=$(awk '/^DllCharacteristics/{on=1; next} on && /^\t\t/{print $1; next} on{exit}' <<<"$dump" | sort | paste -sd' ')
for flag in DYNAMIC_BASE NX_COMPAT; do
  [[ " $flags " == *" $flag "* ]] || fail "DllCharacteristics lacks $flag (has: ${flags:-none})"
done
for f in MajorOSystemVersion:5 MinorOSystemVersion:1 MajorSubsystemVersion:5 MinorSubsystemVersion:1; do
  [ "$(field "${f%%:*}")" = "${f##*:}" ] || fail "${f%%:*} is $(field "${f%%:*}"), not ${f##*:}"
done
# DYNAMIC_BASE means nothing without base relocations to apply.
grep -Eq '^Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory' <<<"$dump" || fail "no base relocations"
echo "ok $file: $flags, OS and subsystem version 5.1"
