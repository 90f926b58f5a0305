#!/usr/bin/env bash
# Many files at once: `g729a-decode -d OUT -j JOBS` (threads in one process,
# each decoding four files at once in the lanes of one vector), the same with
# one file at a time per thread (G729A_LANES=1: threads only), and
# `tools/convert-tree -j JOBS` running g729a2pcm (a process per file), on
# the same few hundred WAV files in the same run, repetitions interleaved;
# medians, the speed-ups, and g729a-decode's peak memory for a growing
# number of files, which must not grow with them; and g729a-decode writing
# to the disk against the same on tmpfs (no syncs wait there) at -j 1, -j 2
# and -j JOBS, interleaved, which shows what waiting for the disk costs.
# Usage: bench/batch_decode.sh [build-dir]   (a Release build with
# g729a2pcm and g729a-decode, e.g. cmake --preset bench)
# FILES (default 300), FRAMES per file (default 3000, 30 s), JOBS (15) and
# RUNS (5) change the figures; TMPFS (default /dev/shm) is the folder on
# tmpfs, DISK (default the system's temporary folder) the one on disk.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# the commands, files, frames, jobs, runs; median, measure
source "$repo/bench/many_files.sh"

work=$(mktemp -d -p "${DISK:-${TMPDIR:-/tmp}}")
tmpfs=${TMPFS:-/dev/shm}
memory=
[ -d "$tmpfs" ] && [ -w "$tmpfs" ] && memory=$(mktemp -d -p "$tmpfs")
trap 'rm -rf "$work" ${memory:+"$memory"}' EXIT

# $files canonical coded WAVs of $frames frames each under $work/in, the
# samples' frames repeated from a different place in each.
python3 "$repo/bench/make_coded_wavs.py" "$work/in" "$files" "$frames" "$repo/samples"
inputs=("$work"/in/*.wav)

run_decode() { rm -rf "$work/out-d"; measure "$decode" -q -j "$jobs" -d "$work/out-d" "$@"; }
run_threads() { rm -rf "$work/out-1"; G729A_LANES=1 measure "$decode" -q -j "$jobs" -d "$work/out-1" "$@"; }
run_tree() { rm -rf "$work/out-t"; measure "$repo/tools/convert-tree" -j "$jobs" -c "$g729a2pcm" "$work/in" "$work/out-t"; }

: >"$work/decode.txt"
: >"$work/threads.txt"
: >"$work/tree.txt"
for _ in $(seq "$runs"); do
    run_decode "${inputs[@]}" >>"$work/decode.txt"
    run_threads "${inputs[@]}" >>"$work/threads.txt"
    run_tree >>"$work/tree.txt"
done
# All three wrote the same bytes for every file.
for f in "${inputs[@]}"; do
    name=$(basename "$f")
    for other in out-1 out-t; do
        cmp -s "$work/out-d/$name" "$work/$other/$name" || { echo "outputs differ for $name ($other)" >&2; exit 1; }
    done
done

decode_wall=$(cut -d' ' -f1 "$work/decode.txt" | median)
threads_wall=$(cut -d' ' -f1 "$work/threads.txt" | median)
tree_wall=$(cut -d' ' -f1 "$work/tree.txt" | median)
audio_hours=$(awk -v f="$files" -v n="$frames" 'BEGIN { print f * n / 360000 }')
printf '%d files of %d frames (%.2f hours of speech), -j %d, median of %d interleaved runs\n' \
    "$files" "$frames" "$audio_hours" "$jobs" "$runs"
printf '%-34s %10s %14s\n' command wall_s realtime_x
awk -v w="$decode_wall" -v h="$audio_hours" -v j="$jobs" \
    'BEGIN { printf "%-34s %10.3f %14.0f\n", "g729a-decode -d -j " j " (lanes)", w, h * 3600 / w }'
awk -v w="$threads_wall" -v h="$audio_hours" -v j="$jobs" \
    'BEGIN { printf "%-34s %10.3f %14.0f\n", "g729a-decode -d -j " j " (threads only)", w, h * 3600 / w }'
awk -v w="$tree_wall" -v h="$audio_hours" -v j="$jobs" \
    'BEGIN { printf "%-34s %10.3f %14.0f\n", "convert-tree -j " j " (g729a2pcm)", w, h * 3600 / w }'
awk -v d="$decode_wall" -v o="$threads_wall" -v t="$tree_wall" \
    'BEGIN { printf "speed-up of the lanes over threads only: %.2f; of g729a-decode over convert-tree: %.2f (threads only %.2f)\n", o / d, t / d, t / o }'

# Peak memory of one g729a-decode process as the number of files grows.
printf '\n%-28s %12s %14s\n' "g729a-decode -d -j $jobs" lanes_kib threads_kib
for count in 1 "$((files / 10))" "$files"; do
    [ "$count" -ge 1 ] || continue
    peak=$(run_decode "${inputs[@]:0:$count}" | cut -d' ' -f2)
    threads_peak=$(run_threads "${inputs[@]:0:$count}" | cut -d' ' -f2)
    printf '%-28s %12d %14d\n' "$count files" "$peak" "$threads_peak"
done

# The same command writing to the disk and to tmpfs, one run of each in
# turn; the outputs are removed before each run, outside the time.
[ -n "$memory" ] || { echo "no tmpfs folder ($tmpfs): disk against tmpfs skipped"; exit 0; }
run_to() { rm -rf "$2"; measure "$decode" -q -j "$1" -d "$2" "${inputs[@]}"; }
printf '\n%-28s %10s %10s %12s\n' "g729a-decode -d (lanes)" disk_s tmpfs_s disk/tmpfs
for j in 1 2 "$jobs"; do
    : >"$work/disk-$j.txt"
    : >"$work/tmpfs-$j.txt"
    for _ in $(seq "$runs"); do
        run_to "$j" "$work/out-disk" >>"$work/disk-$j.txt"
        run_to "$j" "$memory/out" >>"$work/tmpfs-$j.txt"
    done
    disk=$(cut -d' ' -f1 "$work/disk-$j.txt" | median)
    memory_wall=$(cut -d' ' -f1 "$work/tmpfs-$j.txt" | median)
    awk -v j="$j" -v d="$disk" -v m="$memory_wall" \
        'BEGIN { printf "%-28s %10.3f %10.3f %12.2f\n", "-j " j, d, m, d / m }'
done
