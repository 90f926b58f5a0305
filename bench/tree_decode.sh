#!/usr/bin/env bash
# A nested tree of call recordings: `g729a-decode -R -j JOBS` (one process,
# threads decoding four files at once in the lanes of one vector) against
# `tools/convert-tree -j JOBS` (one g729a2pcm process per file), both
# mirroring the same tree, repetitions interleaved; medians, the ratio, and
# a check that both wrote the same bytes for every file.
# Usage: bench/tree_decode.sh [build-dir]   (a Release build with
# g729a2pcm and g729a-decode, e.g. cmake --preset bench)
# FILES (default 300), FRAMES per file (default 3000, 30 s), JOBS (15) and
# RUNS (5) change the figures; DISK (default the system's temporary folder)
# is where the tree and the outputs are.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# the commands, files, frames, jobs, runs; median, measure
source "$repo/bench/many_files.sh"

work=$(mktemp -d -p "${DISK:-${TMPDIR:-/tmp}}")
trap 'rm -rf "$work"' EXIT
python3 "$repo/bench/make_coded_wavs.py" "$work/in" "$files" "$frames" "$repo/samples" --nested

run_recursive() { rm -rf "$work/out-r"; measure "$decode" -q -R -j "$jobs" -d "$work/out-r" "$work/in"; }
run_tree() { rm -rf "$work/out-t"; measure "$repo/tools/convert-tree" -j "$jobs" -c "$g729a2pcm" "$work/in" "$work/out-t"; }

: >"$work/recursive.txt"
: >"$work/tree.txt"
for _ in $(seq "$runs"); do
    run_recursive >>"$work/recursive.txt"
    run_tree >>"$work/tree.txt"
done
# Both mirrored the tree with the same bytes in every file.
(cd "$work/in" && find . -type f -name '*.wav') | while read -r name; do
    cmp -s "$work/out-r/$name" "$work/out-t/$name" || { echo "outputs differ for $name" >&2; exit 1; }
done
[ "$(cd "$work/out-r" && find . -type f | wc -l)" -eq "$files" ] || { echo "-R wrote other files" >&2; exit 1; }

recursive_wall=$(cut -d' ' -f1 "$work/recursive.txt" | median)
tree_wall=$(cut -d' ' -f1 "$work/tree.txt" | median)
audio_hours=$(awk -v f="$files" -v n="$frames" 'BEGIN { print f * n / 360000 }')
printf '%d files of %d frames (%.2f hours of speech) in %d folders, -j %d, median of %d interleaved runs\n' \
    "$files" "$frames" "$audio_hours" "$(cd "$work/in" && find . -mindepth 1 -type d | wc -l)" "$jobs" "$runs"
printf '%-34s %10s %14s\n' command wall_s realtime_x
awk -v w="$recursive_wall" -v h="$audio_hours" -v j="$jobs" \
    'BEGIN { printf "%-34s %10.3f %14.0f\n", "g729a-decode -R -j " j, w, h * 3600 / w }'
awk -v w="$tree_wall" -v h="$audio_hours" -v j="$jobs" \
    'BEGIN { printf "%-34s %10.3f %14.0f\n", "convert-tree -j " j " (g729a2pcm)", w, h * 3600 / w }'
awk -v r="$recursive_wall" -v t="$tree_wall" \
    'BEGIN { printf "g729a-decode -R over convert-tree: %.2f\n", t / r }'
