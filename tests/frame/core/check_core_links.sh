#!/bin/bash
# The kernels link no host code: no kernel library (nor the frame's core)
# refers to a symbol that the frame's host side defines, and no kernel test
# program holds one. The host side's symbols are its own strong definitions:
# an inline function that a kernel library defines as well is no host code.
# Usage: check_core_links.sh NM HOST_LIBRARY --libs LIBRARY... --programs PROGRAM...
set -euo pipefail
nm=$1 host=$2
shift 2
libs=() programs=() kind=
for file in "$@"; do
  case $file in
    --libs) kind=libs ;;
    --programs) kind=programs ;;
    *) if [ "$kind" = libs ]; then libs+=("$file"); else programs+=("$file"); fi ;;
  esac
done
defined() { "$nm" -g --defined-only "$@" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ {print $3}' | sort -u; }
mapfile -t host_symbols < <(comm -23 <(defined "$host") <(defined "${libs[@]}"))
[ ${#host_symbols[@]} -gt 0 ] || { echo "no symbols defined in $host" >&2; exit 1; }
status=0
reaches() {  # file, its symbols on stdin
  local found
  found=$(comm -12 <(printf '%s\n' "${host_symbols[@]}") -)
  if [ -n "$found" ]; then
    echo "$(basename "$1") reaches the host side:" $found >&2
    status=1
  fi
}
for lib in "${libs[@]}"; do reaches "$lib" < <("$nm" -u "$lib" | awk 'NF >= 2 {print $NF}' | sort -u); done
for program in "${programs[@]}"; do reaches "$program" < <(defined "$program"); done
[ $status -eq 0 ] && echo "${#libs[@]} kernel libraries and ${#programs[@]} kernel tests reach none of the" \
  "${#host_symbols[@]} symbols of $(basename "$host")"
exit $status
