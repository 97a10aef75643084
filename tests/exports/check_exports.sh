#!/usr/bin/env bash
# Checks a built deliverable from the file itself: its only export is
# REALPluginMain (undecorated), and a Windows DLL imports system DLLs only.
set -u
file=$1
fail() { echo "FAIL $file: $*"; exit 1; }
[ -f "$file" ] || fail "not built"
case "$file" in
  *.dll)
    dump=$(i686-w64-mingw32-objdump -p "$file") || fail "objdump failed"
    grep -q 'file format pei-i386' <<<"$(i686-w64-mingw32-objdump -f "$file")" || fail "not a 32-bit PE"
    exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^[ \t]*\[/{print $NF;next} on{on=0}' <<<"$dump")
    [ "$exports" = "REALPluginMain" ] || fail "exports: ${exports:-none}"
    imports=$(awk '/DLL Name:/{print toupper($3)}' <<<"$dump" | sort -u)
    for dll in $imports; do
      case "$dll" in
        KERNEL32.DLL|GDI32.DLL|USER32.DLL|MSVCRT.DLL|ADVAPI32.DLL|API-MS-WIN-*) ;;
        *) fail "imports non-system DLL $dll" ;;
      esac
    done
    echo "ok $file: exports REALPluginMain; imports $(echo $imports)"
    ;;
  *)
    exports=$(nm -D --defined-only "$file" | awk '{print $NF}' | sort -u)
    [ "$exports" = "REALPluginMain" ] || fail "exports: ${exports:-none}"
    echo "ok $file: exports REALPluginMain"
    ;;
esac
