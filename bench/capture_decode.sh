#!/usr/bin/env bash
# A capture of many calls: `g729a-decode -d OUT capture.pcap` decoding its
# streams four at a time in the lanes of one vector, against the same with
# one stream at a time (G729A_LANES=1), repetitions interleaved; medians,
# the speed-up, peak memory, and a check that both wrote the same bytes.
# Usage: bench/capture_decode.sh [build-dir]   (a Release build with
# g729a-decode, e.g. cmake --preset bench)
# STREAMS (default 60), FRAMES per stream (default 12000, 2 min), RUNS (5),
# SPACING_MS between the streams' starts (default 100) and STEREO=1 (decode
# the streams as calls of two sides, --stereo) change the figures. Beside
# the capture, the same frames as one raw file per stream, decoded by
# `g729a-decode -j 1 -d` (the file path on one thread), and each command's
# cost per frame. BASELINE=DIR (a build folder of another version) runs its
# g729a-decode on the capture too, on all threads and on one, interleaved
# with the others, and checks that it writes the same bytes.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# median, measure
source "$repo/bench/measure.sh"
build=${1:-$repo/build/bench}
decode=$build/g729a-decode
streams=${STREAMS:-60}
frames=${FRAMES:-12000}
runs=${RUNS:-5}
stereo=()
[ "${STEREO:-0}" = 1 ] && stereo=(--stereo)
[ -x "$decode" ] || { echo "build $decode first" >&2; exit 1; }
baseline=${BASELINE:+$BASELINE/g729a-decode}
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no $baseline" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A pcap file of $streams RTP streams of $frames frames, two frames a packet
# every 20 ms, each starting 0.1 s after the one before; stream 2k and 2k+1
# are the two directions of call k. The frames are the samples', from a
# different place in each stream.
spacing_us=$(( ${SPACING_MS:-100} * 1000 ))
mkdir -p "$work/files"
python3 - "$work/calls.pcap" "$streams" "$frames" "$repo/samples" "$spacing_us" "$work/files" <<'PY'
import glob, heapq, struct, sys
out, streams, frames, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
spacing, files = int(sys.argv[5]), sys.argv[6]
coded = b''.join(open(p, 'rb').read()[44:] for p in sorted(glob.glob(samples + '/*.g729a.wav')))
coded = coded[:len(coded) // 10 * 10]
total = len(coded) // 10

def packets(s):
    call, side = divmod(s, 2)
    a, b = bytes([10, 0, call >> 8, call & 255]), bytes([10, 1, call >> 8, call & 255])
    src, dst = (a, b) if side == 0 else (b, a)
    port_src, port_dst = (4000 + 2 * side, 4002 - 2 * side)
    start = (s * 997) % total
    raw = open('%s/stream-%05d.g729' % (files, s), 'wb')
    for p in range(frames // 2):
        at = (start + 2 * p) % (total - 1)
        rtp = struct.pack('>BBHII', 0x80, 18, p & 0xFFFF, 160 * p, 0x1000 + s) + coded[at * 10:at * 10 + 20]
        raw.write(coded[at * 10:at * 10 + 20])
        udp = struct.pack('>HHHH', port_src, port_dst, 8 + len(rtp), 0) + rtp
        ip = struct.pack('>BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, src, dst) + udp
        frame = b'\x02' * 6 + b'\x04' * 6 + b'\x08\x00' + ip
        yield (spacing * s + 20000 * p, s, frame)

with open(out, 'wb') as f:
    f.write(struct.pack('<IHHiIII', 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for t, _, frame in heapq.merge(*(packets(s) for s in range(streams))):
        f.write(struct.pack('<IIII', 1700000000 + t // 1000000, t % 1000000, len(frame), len(frame)) + frame)
PY

run_lanes() { rm -rf "$work/out-4"; measure "$decode" -q "${stereo[@]}" -d "$work/out-4" "$work/calls.pcap"; }
run_alone() { rm -rf "$work/out-1"; G729A_LANES=1 measure "$decode" -q "${stereo[@]}" -d "$work/out-1" "$work/calls.pcap"; }
run_one() { rm -rf "$work/out-j1"; measure "$decode" -q -j 1 "${stereo[@]}" -d "$work/out-j1" "$work/calls.pcap"; }
run_files() { rm -rf "$work/out-f"; measure "$decode" -q -j 1 -d "$work/out-f" "$work"/files/*.g729; }
run_base() { rm -rf "$work/out-b"; measure "$baseline" -q "${stereo[@]}" -d "$work/out-b" "$work/calls.pcap"; }
run_base_one() { rm -rf "$work/out-b1"; measure "$baseline" -q -j 1 "${stereo[@]}" -d "$work/out-b1" "$work/calls.pcap"; }

: >"$work/lanes.txt"
: >"$work/alone.txt"
: >"$work/files.txt"
: >"$work/one.txt"
: >"$work/base.txt"
: >"$work/base_one.txt"
for _ in $(seq "$runs"); do
    run_lanes >>"$work/lanes.txt"
    run_one >>"$work/one.txt"
    run_alone >>"$work/alone.txt"
    run_files >>"$work/files.txt"
    if [ -n "$baseline" ]; then
        run_base >>"$work/base.txt"
        run_base_one >>"$work/base_one.txt"
    fi
done
diff -r -q "$work/out-4" "$work/out-1" >&2 || { echo "the outputs differ" >&2; exit 1; }
diff -r -q "$work/out-4" "$work/out-j1" >&2 || { echo "the outputs on one thread differ" >&2; exit 1; }
if [ -n "$baseline" ]; then
    diff -r -q "$work/out-4" "$work/out-b" >&2 || { echo "the baseline's outputs differ" >&2; exit 1; }
    diff -r -q "$work/out-4" "$work/out-b1" >&2 || { echo "the baseline's outputs on one thread differ" >&2; exit 1; }
fi
outputs=$(find "$work/out-4" -type f | wc -l)

lanes_wall=$(cut -d' ' -f1 "$work/lanes.txt" | median)
alone_wall=$(cut -d' ' -f1 "$work/alone.txt" | median)
lanes_peak=$(cut -d' ' -f2 "$work/lanes.txt" | median)
alone_peak=$(cut -d' ' -f2 "$work/alone.txt" | median)
files_wall=$(cut -d' ' -f1 "$work/files.txt" | median)
one_wall=$(cut -d' ' -f1 "$work/one.txt" | median)
one_peak=$(cut -d' ' -f2 "$work/one.txt" | median)
files_peak=$(cut -d' ' -f2 "$work/files.txt" | median)
audio_hours=$(awk -v s="$streams" -v n="$frames" 'BEGIN { print s * n / 360000 }')
printf '%d streams of %d frames (%.2f hours of speech) into %d files%s, median of %d interleaved runs\n' \
    "$streams" "$frames" "$audio_hours" "$outputs" "${stereo:+ (--stereo)}" "$runs"
printf '%-40s %10s %14s %10s %10s\n' command wall_s realtime_x peak_kib us_frame
row() {
    awk -v name="$1" -v w="$2" -v k="$3" -v h="$audio_hours" -v f="$((streams * frames))" \
        'BEGIN { printf "%-40s %10.3f %14.0f %10d %10.2f\n", name, w, h * 3600 / w, k, w * 1e6 / f }'
}
row "g729a-decode -d (lanes, all threads)" "$lanes_wall" "$lanes_peak"
row "g729a-decode -j 1 -d (lanes, one thread)" "$one_wall" "$one_peak"
row "g729a-decode -d (one stream at a time)" "$alone_wall" "$alone_peak"
row "g729a-decode -j 1 -d, a file a stream" "$files_wall" "$files_peak"
awk -v l="$lanes_wall" -v a="$alone_wall" -v f="$files_wall" -v o="$one_wall" \
    'BEGIN { printf "speed-up of the lanes: %.2f; of all threads over one: %.2f; capture path on one thread over the file path: %.2f\n", a / l, o / l, o / f }'
if [ -n "$baseline" ]; then
    base_wall=$(cut -d' ' -f1 "$work/base.txt" | median)
    base_peak=$(cut -d' ' -f2 "$work/base.txt" | median)
    base_one_wall=$(cut -d' ' -f1 "$work/base_one.txt" | median)
    base_one_peak=$(cut -d' ' -f2 "$work/base_one.txt" | median)
    row "baseline -d (all threads)" "$base_wall" "$base_peak"
    row "baseline -j 1 -d (one thread)" "$base_one_wall" "$base_one_peak"
    awk -v l="$lanes_wall" -v o="$one_wall" -v b="$base_wall" -v b1="$base_one_wall" -v f="$files_wall" \
        'BEGIN { printf "this build over the baseline: %.2f on all threads, %.2f on one; the baseline on one thread over the file path: %.2f\n", l / b, o / b1, b1 / f }'
fi
