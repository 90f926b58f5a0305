#!/usr/bin/env bash
# Peak resident memory of g729a2pcm must not grow with the source: a 1 GiB
# source converted to /dev/null may peak at most 256 KiB above a 3 MiB one.
# (The smaller source is large enough to fill every buffer the command has;
# the shipped sample, which fills them only in part, is measured for the
# record.) Both are the sample's frames repeated behind a canonical header;
# the large one's output would hold more than 4 GiB of samples, so its output
# header's sizes saturate.
# Usage: .ci/memory-check.sh [command]   (default build/release/g729a2pcm)
# SOURCE_MIB sets another source size for a quicker run.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# time_summary
source "$repo/bench/measure.sh"
command=${1:-$repo/build/release/g729a2pcm}
source_bytes=$(( ${SOURCE_MIB:-1024} * 1024 * 1024 ))
tolerance_kib=256
sample=$repo/samples/en-female-hello.g729a.wav
[ -x "$command" ] || { echo "build $command first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

le32() {
    local v=$1
    printf '%b' "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' \
        $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))"
}

# The sample's whole frames, doubled up to a block of 1024 copies.
sample_frames=$(( ($(stat -c %s "$sample") - 44) / 10 ))
tail -c +45 "$sample" | head -c $((sample_frames * 10)) >"$work/block"
for _ in $(seq 10); do
    cat "$work/block" "$work/block" >"$work/block2"
    mv "$work/block2" "$work/block"
done
block_bytes=$(stat -c %s "$work/block")

# Writes to $1 a canonical coded WAV of $2 bytes of frames from the block.
make_source() {
    local data_bytes=$2
    {
        printf 'RIFF'; le32 $((36 + data_bytes))
        printf 'WAVEfmt '; le32 16
        printf '\x83\x00\x01\x00'; le32 8000; le32 1000; printf '\x0a\x00\x00\x00'
        printf 'data'; le32 "$data_bytes"
        for _ in $(seq $((data_bytes / block_bytes))); do cat "$work/block"; done
        head -c $((data_bytes % block_bytes)) "$work/block"
    } >"$1"
}

frames=$(( (source_bytes - 44) / 10 ))
data_bytes=$((frames * 10))
make_source "$work/medium.wav" "$block_bytes"
make_source "$work/large.wav" "$data_bytes"
rm "$work/block"

# Prints "wall_seconds peak_kib" for one conversion of $1 to /dev/null.
measure_conversion() {
    if ! /usr/bin/time -v "$command" "$1" /dev/null >"$work/out.txt" 2>"$work/time.txt"; then
        echo "conversion of $1 failed:" >&2
        cat "$work/out.txt" "$work/time.txt" >&2
        exit 1
    fi
    grep -qx 'Proceso terminado' "$work/out.txt" || { echo "no closing message for $1" >&2; exit 1; }
    time_summary "$work/time.txt"
}

measure_conversion "$sample" >"$work/small.txt"
measure_conversion "$work/medium.wav" >"$work/medium.txt"
measure_conversion "$work/large.wav" >"$work/large.txt"
read -r small_wall small_kib <"$work/small.txt"
read -r medium_wall medium_kib <"$work/medium.txt"
read -r large_wall large_kib <"$work/large.txt"

difference=$((large_kib - medium_kib))
printf '%-8s %12s %12s %10s %10s\n' source bytes frames wall_s peak_kib
printf '%-8s %12d %12d %10s %10d\n' sample "$(stat -c %s "$sample")" "$sample_frames" "$small_wall" "$small_kib"
printf '%-8s %12d %12d %10s %10d\n' medium "$(stat -c %s "$work/medium.wav")" "$((block_bytes / 10))" "$medium_wall" "$medium_kib"
printf '%-8s %12d %12d %10s %10d\n' large "$((44 + data_bytes))" "$frames" "$large_wall" "$large_kib"
rm "$work/medium.wav" "$work/large.wav"
echo "peak difference, large - medium: $difference KiB (tolerance $tolerance_kib KiB)"
# Only growth fails: a larger source peaking lower is the machine's noise
# (pages of the shared libraries not faulted in, or reclaimed), not a leak.
if [ "$difference" -gt "$tolerance_kib" ]; then
    echo "FAIL: peak resident memory depends on the source size" >&2
    exit 1
fi
echo "OK"
