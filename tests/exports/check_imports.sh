#!/usr/bin/env bash
# Holds built Windows files' imports (the deliverable DLLs', plughost.exe's)
# to an allow-list: every imported function must be listed (DLL and name),
# every listed entry must name a Windows no later than XP, and every entry must
# be imported by one of the files.
# usage: check_imports.sh ALLOW_LIST FILE...
set -u
list=$1; shift
status=0
fail() { echo "FAIL $*"; status=1; }
[ -f "$list" ] || { echo "FAIL no allow-list at $list"; exit 1; }
allowed=$(grep -v '^[[:space:]]*\(#\|$\)' "$list")
while read -r dll name oldest; do
  [[ "$oldest" =~ ^(95|98|NT\ 3\.1|NT\ 3\.5|NT\ 4\.0|2000|XP)$ ]] || fail "$list: $dll $name: '$oldest' is not a Windows up to XP"
done <<<"$allowed"
allowed=$(awk '{print toupper($1), $2}' <<<"$allowed" | sort -u)
used=""
for file in "$@"; do
  [ -f "$file" ] || { fail "$file: not built"; continue; }
  # objdump -p lists each DLL ("DLL Name: X"), then one line per imported
  # function: vma, hint and name (or an ordinal alone).
  imports=$(i686-w64-mingw32-objdump -p "$file" |
    awk '/^Export Address Table|^The Export Tables/{on=0} /DLL Name:/{on=1; dll=toupper($3); next}
         on && /^\t[0-9a-f]+\t/{print dll, ($3 == "" ? "ordinal-" $2 : $3)}' | sort -u) || { fail "$file: objdump failed"; continue; }
  [ -n "$imports" ] || { fail "$file: no imports found (objdump output not understood?)"; continue; }
  extra=$(comm -23 <(echo "$imports") <(echo "$allowed"))
  [ -z "$extra" ] || fail "$file imports what the allow-list does not have: $(echo $extra)"
  used+="$imports"$'\n'
  echo "$(basename "$file"): $(wc -l <<<"$imports") imports: $(awk '{print $2}' <<<"$imports" | paste -sd' ')"
done
unused=$(comm -23 <(echo "$allowed") <(sort -u <<<"$used" | sed '/^$/d'))
[ -z "$unused" ] || fail "allow-list entries no file imports (remove them): $(echo $unused)"
[ $status -eq 0 ] && echo "ok: every import is on the allow-list"
exit $status
