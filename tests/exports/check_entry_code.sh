#!/usr/bin/env bash
# Checks, in a built deliverable DLL, the code that can run before the SSE2
# check: REALPluginMain up to its cpuid test, and everything that runs when
# the DLL is loaded (its entry point, constructors, thread-local callbacks).
# None of it may be an SSE instruction (an xmm or mm register, or one of the
# SSE-era instructions that name none).
set -u
file=$1
fail() { echo "FAIL $file: $*"; exit 1; }
[ -f "$file" ] || fail "not built"
sse='%[xy]mm[0-9]|%mm[0-7]|(^|[[:space:]])(ldmxcsr|stmxcsr|[lsm]fence|prefetch[a-z0-9]*|movnti|movntq|maskmovq|clflush[a-z]*|fxsave|fxrstor)([[:space:]]|$)'
code=$(i686-w64-mingw32-objdump -d --no-show-raw-insn "$file") || fail "objdump failed"
# The rest of the DLL is compiled for SSE2: if the pattern found nothing
# there, it would prove nothing here either.
grep -Eq "$sse" <<<"$code" || fail "no SSE instruction anywhere: the pattern does not match this disassembly"
function_at() {  # the instructions of the function whose label is $1 (an address or a name)
  awk -v label="$1" '$1 == label || $2 == "<" label ">:" {on=1; next} on && /^$/{exit} on' <<<"$code"
}

# REALPluginMain: cpuid, and no call or jump out of it before the last cpuid
# (the SSE2 test follows it); no SSE in all of it (its file is compiled
# without SSE).
main=$(function_at _REALPluginMain)
[ -n "$main" ] || fail "no _REALPluginMain in the disassembly"
grep -q 'cpuid' <<<"$main" || fail "REALPluginMain runs no cpuid"
before=$(tac <<<"$main" | awk 'found{print} /cpuid/{found=1}' | tac)
outside=$(grep -E '(^|[[:space:]])(call|jmp)[a-z]*[[:space:]]' <<<"$before" | grep -v '<_REALPluginMain+' || true)
[ -z "$outside" ] || fail "REALPluginMain leaves itself before its SSE2 check: $outside"
found=$(grep -E "$sse" <<<"$main" || true)
[ -z "$found" ] || fail "SSE in REALPluginMain: $found"

# Load time: the entry point returns without calling anything, and there are
# no constructors (the list holds only its -1 and 0 words) and no
# thread-local data with callbacks.
dump=$(i686-w64-mingw32-objdump -p "$file")
entry=$(printf '%x' $(( 16#$(awk '$1=="AddressOfEntryPoint"{print $2}' <<<"$dump") + 16#$(awk '$1=="ImageBase"{print $2}' <<<"$dump") )))
at_entry=$(function_at "$entry")
[ -n "$at_entry" ] || fail "no function at the entry point $entry"
found=$(grep -E "$sse|(^|[[:space:]])(call|jmp)" <<<"$at_entry" || true)
[ -z "$found" ] || fail "the entry point runs SSE or other code: $found"
symbols=$(i686-w64-mingw32-objdump -t "$file")
address() { awk -v s="$1" '$NF == s {print $(NF-1); exit}' <<<"$symbols"; }
ctors=$(address ___CTOR_LIST__) dtors=$(address ___DTOR_LIST__)
[ -n "$ctors" ] && [ -n "$dtors" ] || fail "no constructor list symbols"
[ $(( 16#${dtors#0x} - 16#${ctors#0x} )) -eq 8 ] || fail "static constructors run at load ($((16#${dtors#0x} - 16#${ctors#0x} - 8)) bytes of them)"
grep -Eq '^Entry 9 0+ 0+ Thread Storage Directory' <<<"$dump" || fail "the DLL has thread-local data"
echo "ok $file: no SSE before the SSE2 check in REALPluginMain, nothing run at load"
