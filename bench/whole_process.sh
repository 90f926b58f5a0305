#!/usr/bin/env bash
# Whole-process speed of g729a2pcm on a one-hour and a ten-hour input built
# from the shipped samples: wall time, real-time factor, peak resident memory,
# and the one-hour wall time over the decoder-only time of the same frames.
# Usage: bench/whole_process.sh [build-dir]   (a Release build with the
# benchmarks, e.g. cmake --preset bench)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# median, time_summary
source "$repo/bench/measure.sh"
build=${1:-$repo/build/bench}
command=$build/g729a2pcm
decode_only=$build/bench/decode_only
runs=${RUNS:-5}
[ -x "$command" ] && [ -x "$decode_only" ] || { echo "build $build first (g729a2pcm and decode_only)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A canonical coded WAV of $2 frames, the samples' frames repeated.
make_input() {
    python3 - "$1" "$2" "$repo/samples" <<'PY'
import glob, struct, sys
out, frames, samples = sys.argv[1], int(sys.argv[2]), sys.argv[3]
stream = b''.join(open(p, 'rb').read()[44:] for p in sorted(glob.glob(samples + '/*.g729a.wav')))
stream = stream[:len(stream) // 10 * 10]
with open(out, 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + 10 * frames) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 0x83, 1, 8000, 1000, 10, 0) + b'data' + struct.pack('<I', 10 * frames))
    full, rest = divmod(frames * 10, len(stream))
    for _ in range(full):
        f.write(stream)
    f.write(stream[:rest])
PY
}

# Prints "wall_seconds peak_kib" for one conversion to a temporary file.
convert_once() {
    /usr/bin/time -v "$command" "$1" "$work/out.wav" >/dev/null 2>"$work/time.txt"
    rm -f "$work/out.wav"
    time_summary "$work/time.txt"
}

printf '%-8s %10s %12s %14s %12s\n' input frames wall_s realtime_x peak_kib
declare -A wall_of
for hours in 1 10; do
    frames=$((hours * 360000))
    make_input "$work/in.wav" "$frames"
    n=$runs; [ "$hours" -eq 10 ] && n=$(( runs < 3 ? runs : 3 ))
    : >"$work/runs.txt"
    : >"$work/decode.txt"
    # For one hour, each conversion is followed by a decoder-only run of the
    # same frames, so that each ratio compares two runs of the same moment
    # on a machine whose speed drifts.
    for _ in $(seq "$n"); do
        convert_once "$work/in.wav" >>"$work/runs.txt"
        [ "$hours" -ne 1 ] || "$decode_only" "$work/in.wav" | cut -d' ' -f1 >>"$work/decode.txt"
    done
    wall=$(cut -d' ' -f1 "$work/runs.txt" | median)
    rss=$(cut -d' ' -f2 "$work/runs.txt" | sort -n | tail -n 1)
    wall_of[$hours]=$wall
    awk -v h="$hours" -v f="$frames" -v w="$wall" -v r="$rss" \
        'BEGIN { printf "%-8s %10d %12.3f %14.0f %12d\n", h "h", f, w, h * 3600 / w, r }'
    if [ "$hours" -eq 1 ]; then
        decode=$(median <"$work/decode.txt")
        ratio=$(cut -d' ' -f1 "$work/runs.txt" | paste -d' ' - "$work/decode.txt" |
                awk '{ printf "%.6f\n", $1 / $2 }' | median)
    fi
    rm -f "$work/in.wav"
done
awk -v w="${wall_of[1]}" -v d="$decode" -v r="$ratio" \
    'BEGIN { printf "one hour: decoder only %.3f s, whole process %.3f s, ratio %.3f (median of each run over the decoder-only run after it)\n", d, w, r }'
