#!/usr/bin/env bash
# Checks of the project's own object code.
#
#   check_objects.sh no-fma OBJDUMP ALLOWED ARCHIVE...
#     No fused multiply-add instruction in any member of the archives: on
#     x86-64 FMA3 or FMA4 of any width, on aarch64 the scalar fmadd, fmsub,
#     fnmadd, fnmsub and the vector fmla, fmls (and SVE's fmad, fmsb, fnmad,
#     fnmsb). The decoder's sums must round after every multiply. ALLOWED
#     is the one member that has them by design (the
#     correctly rounded cos, log10 and exp10 from LLVM's C library); it must
#     be found and must hold some, or the check would be blind.
#
#   check_objects.sh avx-private NM ARCHIVE MEMBER
#     MEMBER (the four-lane form, the only object compiled for AVX) shares
#     no code with the rest: every weak (merged by the linker) symbol it
#     defines involves the four-double vector type, which no other object
#     uses. Otherwise the linker could keep this object's AVX copy of an
#     inline function that code for every processor also calls.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

# Lines "member<TAB>instruction" for every FMA instruction of an archive,
# x86-64 or aarch64 (OBJDUMP of the archive's architecture).
fma_instructions() {
    "$1" -d --no-show-raw-insn "$2" |
        awk '/file format/ { member = $1; sub(/:$/, "", member); next }
             /\t(vfn?m(add|sub)[a-z0-9]*|fn?m(add|sub|ad|sb)|fml[as])[ \t]/ { print member "\t" $0 }'
}

case "${1:-}" in
no-fma)
    objdump=$2 allowed=$3
    shift 3
    [ $# -gt 0 ] || fail "no archive to check"
    seen_allowed=0
    for archive in "$@"; do
        [ -f "$archive" ] || fail "$archive not found"
        found=$(fma_instructions "$objdump" "$archive")
        if grep -q "^$allowed	" <<<"$found"; then
            seen_allowed=1
        fi
        others=$(grep -v "^$allowed	" <<<"$found" || true)
        [ -z "$others" ] || fail "FMA instructions in $archive:"$'\n'"$(head -20 <<<"$others")"
    done
    [ "$seen_allowed" = 1 ] ||
        fail "no FMA instruction found in $allowed, which has them: the check does not see them"
    ;;
avx-private)
    nm=$2 archive=$3 member=$4
    symbols=$("$nm" -A --defined-only "$archive" | awk -v m="$member" -F: '$2 == m { print $3 }')
    [ -n "$symbols" ] || fail "$member not in $archive"
    shared=$(awk '$2 ~ /^[WVu]$/ && $3 !~ /Dv4_d/ { print $3 }' <<<"$symbols")
    [ -z "$shared" ] || fail "$member defines weak symbols other objects may share:"$'\n'"$shared"
    ;;
*)
    echo "usage: $0 no-fma OBJDUMP ALLOWED ARCHIVE... | avx-private NM ARCHIVE MEMBER" >&2
    exit 2
    ;;
esac
