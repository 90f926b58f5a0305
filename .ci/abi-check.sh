#!/usr/bin/env bash
# ABI check of libg729a.so.1: builds the shared library with debug
# information (-O2 -g) and compares it with abidiff against the ABI of
# release 1.1.0 recorded in cmake/abi/, types and all, not only symbols.
# Added functions are allowed; any change or removal of what 1.1.0 offered
# fails. About 5 seconds (the library alone is built, in build/abi).
#
# The recorded ABI was made with abidw from a -g build of the 1.1.0 sources
# with the same options:
#   abidw --headers-dir include/g729a --drop-private-types --no-corpus-path \
#     --short-locs --no-comp-dir-path libg729a.so.1.1.0
set -euo pipefail
cd "$(dirname "$0")/.."

baseline=cmake/abi/libg729a.so.1.1.0.abi
build=build/abi
fail() { echo "abi-check.sh: $*" >&2; exit 1; }
command -v abidiff >/dev/null || fail "abidiff is missing: install Debian's abigail-tools"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DG729A_BUILD_TESTS=OFF -DG729A_BUILD_DECODE=OFF >/dev/null
cmake --build "$build" -j6 --target g729a_shared >/dev/null
library=$(readlink -f "$build/libg729a.so.1")

diff_options=(--fail-no-debug-info --drop-private-types --headers-dir2 include/g729a)
# What this version adds, for the log.
abidiff "${diff_options[@]}" --added-fns "$baseline" "$library" | sed -n '/Added function/,$p' || true
# Exit status 0 with additions filtered out: nothing was changed or removed.
if ! report=$(abidiff "${diff_options[@]}" --no-added-syms "$baseline" "$library"); then
  printf '%s\n' "$report" >&2
  fail "$library changes or removes what libg729a.so.1 1.1.0 offered (see above)"
fi
echo "abi-check.sh: $(basename "$library") keeps the ABI of 1.1.0"
