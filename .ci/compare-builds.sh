#!/usr/bin/env bash
# The decoder must give the same bits at every optimisation level. Runs
# regression_dump from two builds (typically Debug and Release) for every
# regression input, each in a process of its own, and fails if any summary
# line (hashes of the 16-bit output and of the decoded doubles, and counts)
# differs.
# Usage: .ci/compare-builds.sh <debug-build-dir> <release-build-dir>
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <debug-build-dir> <release-build-dir>" >&2
    exit 2
fi

tool_in() { echo "$1/tests/tools/regression_dump"; }
first=$(tool_in "$1")
second=$(tool_in "$2")
for tool in "$first" "$second"; do
    [ -x "$tool" ] || { echo "FAIL: $tool not found; build the regression_dump target" >&2; exit 2; }
done

names_first=$("$first" --list)
names_second=$("$second" --list)
if [ "$names_first" != "$names_second" ]; then
    echo "FAIL: the two builds have different regression inputs" >&2
    diff <(echo "$names_first") <(echo "$names_second") >&2 || true
    exit 1
fi

differences=0
count=0
for name in $names_first; do
    count=$((count + 1))
    line_first=$("$first" "$name") || { echo "FAIL: $first $name exited with $?" >&2; exit 1; }
    line_second=$("$second" "$name") || { echo "FAIL: $second $name exited with $?" >&2; exit 1; }
    if [ "$line_first" = "$line_second" ]; then
        echo "same    $line_first"
    else
        echo "DIFFERS $name" >&2
        echo "  $1: $line_first" >&2
        echo "  $2: $line_second" >&2
        differences=$((differences + 1))
    fi
done

if [ "$differences" -ne 0 ]; then
    echo "FAIL: $differences of $count regression inputs decode differently in $1 and $2" >&2
    exit 1
fi
echo "OK: all $count regression inputs decode identically in $1 and $2"
