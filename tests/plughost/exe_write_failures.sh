#!/usr/bin/env bash
# plughost.exe names Windows' own reason when it cannot write its output (a
# full disk, a missing folder), as a Windows user types the paths (Z: is
# Wine's drive for /), leaves no file and keeps the one there. The full disk
# is a 64 KB tmpfs, which only root may mount: without it that case is
# skipped (exit 77), with the reason.
# Usage: exe_write_failures.sh PLUGHOST.EXE
set -uo pipefail
exe=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/plughost-exe-writes.XXXXXX")
mounted=""
cleanup() { [ -z "$mounted" ] || umount "$dir/tiny"; rm -rf "$dir"; }
trap cleanup EXIT
mkdir "$dir/tiny"
if mount -t tmpfs -o size=64k tmpfs "$dir/tiny" 2>"$dir/mount.txt"; then
  mounted=yes
fi
windows() { printf 'Z:%s' "${1//\//\\}"; }
photo=$(dirname "$exe")/plughost-sample/chelsea.png
status=0
# target, the reason Wine gives for its Windows error (ERROR_DISK_FULL,
# ERROR_PATH_NOT_FOUND)
cases=("no-such-folder/new|Path not found")
[ -n "$mounted" ] && cases+=("tiny/new|Disk full" "tiny/old|Disk full")
printf 'old' >"$dir/tiny/old.png"
printf 'old' >"$dir/tiny/old.bmp"
for c in "${cases[@]}"; do
  for ext in .png .bmp; do
    target=$(windows "$dir/${c%%|*}$ext")
    want="cannot write $target: ${c#*|}"
    before=$(ls -A "$dir/tiny")
    wine "$exe" Huemark InvertPicture "p=$(windows "$photo")" --out "$target" </dev/null >"$dir/out.txt" 2>"$dir/err.txt"
    code=$?
    got=$(tr -d '\r' <"$dir/err.txt")
    if [ "$code" -ne 3 ] || [ "$got" != "$want" ]; then
      echo "FAIL: --out $target: exit $code, \"$got\"; expected exit 3, \"$want\"" >&2
      status=1
    fi
    if [ "$(ls -A "$dir/tiny")" != "$before" ] || [ "$(cat "$dir/tiny/old$ext")" != old ]; then
      echo "FAIL: --out $target left $(ls -A "$dir/tiny" | tr '\n' ' ')or changed old$ext" >&2
      status=1
    fi
  done
done
[ $status -eq 0 ] || exit 1
if [ -z "$mounted" ]; then
  echo "SKIPPED the full disk: cannot mount a tmpfs here ($(cat "$dir/mount.txt")); the missing folder passed"
  exit 77
fi
echo "plughost.exe gave Windows' reasons for ${#cases[@]} targets in two formats"
