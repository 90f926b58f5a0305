#!/usr/bin/env bash
# What the file system costs per output, whatever decodes it: FILES files of
# SIZE bytes each created, written, synced, renamed into place and their
# folder synced, as g729a-decode makes each output whole, one after another
# and on four threads at once (as its finishing threads do); repetitions
# interleaved, medians. The floor under the cost per frame of captures of
# many short streams against few long ones.
# Usage: bench/output_files.sh [folder]   (on the disk the outputs go to;
# default: a new folder under the current one)
# FILES (default 1000), SIZE (default 196652, 1,200 frames as 16-bit WAV),
# RUNS (5).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# median
source "$repo/bench/measure.sh"
parent=${1:-.}
files=${FILES:-1000}
size=${SIZE:-196652}
runs=${RUNS:-5}
work=$(mktemp -d "$parent/output-files-XXXXXX")
trap 'rm -rf "$work"' EXIT

one_run() {  # threads
    rm -rf "$work/out"
    mkdir "$work/out"
    /usr/bin/python3 - "$work/out" "$files" "$size" "$1" <<'PY'
import os, sys, threading, time
folder, files, size, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = b'\x07' * size
folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)

def make(first):
    for n in range(first, files, threads):
        temporary = '.out-%05d.tmp' % n
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666, dir_fd=folder_fd)
        os.write(fd, data)
        os.fsync(fd)
        os.close(fd)
        os.rename(temporary, 'out-%05d' % n, src_dir_fd=folder_fd, dst_dir_fd=folder_fd)
        os.fsync(folder_fd)

start = time.monotonic()
workers = [threading.Thread(target=make, args=(t,)) for t in range(threads)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print(time.monotonic() - start)
PY
}

: >"$work/one.txt"
: >"$work/four.txt"
for _ in $(seq "$runs"); do
    one_run 1 >>"$work/one.txt"
    one_run 4 >>"$work/four.txt"
done
one=$(median <"$work/one.txt")
four=$(median <"$work/four.txt")
printf '%d files of %d bytes, each created, written, synced, renamed and its folder synced; median of %d interleaved runs\n' \
    "$files" "$size" "$runs"
awk -v o="$one" -v f="$four" -v n="$files" 'BEGIN {
    printf "one after another: %.3f s (%.0f us a file); on four threads: %.3f s (%.0f us a file)\n", o, o * 1e6 / n, f, f * 1e6 / n }'
