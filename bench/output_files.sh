#!/usr/bin/env bash
# What the file system costs per output, whatever decodes it: FILES files of
# SIZE bytes each created, written, synced, renamed into place and their
# folder synced, as g729a-decode makes each output whole, one after another
# and on four threads at once (as its finishing threads do); each way as
# g729a-decode does it ("each") and as tried against it ("shared": the
# writeback started once a file is written, its sync a few files later, and
# one folder sync serving every rename into the folder made while the one
# before ran); repetitions interleaved, medians. The floor under the cost
# per frame of captures of many short streams against few long ones.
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

one_run() {  # threads each|shared
    rm -rf "$work/out"
    mkdir "$work/out"
    /usr/bin/python3 - "$work/out" "$files" "$size" "$1" "$2" <<'PY'
import ctypes, os, sys, threading, time
folder, files, size, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
shared = sys.argv[5] == 'shared'
data = b'\x07' * size
folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
libc = ctypes.CDLL(None, use_errno=True)
libc.sync_file_range.argtypes = [ctypes.c_int, ctypes.c_longlong, ctypes.c_longlong, ctypes.c_uint]
SYNC_FILE_RANGE_WRITE = 2
lock = threading.Condition()
rounds = {'ended': 0, 'running': False}

def sync_folder():
    if not shared:
        os.fsync(folder_fd)
        return
    with lock:
        needed = rounds['ended'] + (2 if rounds['running'] else 1)
        while rounds['ended'] < needed:
            if rounds['running']:
                lock.wait()
                continue
            rounds['running'] = True
            lock.release()
            os.fsync(folder_fd)
            lock.acquire()
            rounds['ended'] += 1
            rounds['running'] = False
            lock.notify_all()

# An output is made whole a few outputs after it was written, as it waits
# in the finishing queue.
LAG = 4 if shared else 0

def finish(fd, n):
    os.fsync(fd)
    os.close(fd)
    os.rename('.out-%05d.tmp' % n, 'out-%05d' % n, src_dir_fd=folder_fd, dst_dir_fd=folder_fd)
    sync_folder()

def make(first):
    written = []
    for n in range(first, files, threads):
        fd = os.open('.out-%05d.tmp' % n, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666,
                     dir_fd=folder_fd)
        os.write(fd, data)
        if shared:
            libc.sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE)
        written.append((fd, n))
        if len(written) > LAG:
            finish(*written.pop(0))
    for fd, n in written:
        finish(fd, n)

start = time.monotonic()
workers = [threading.Thread(target=make, args=(t,)) for t in range(threads)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print(time.monotonic() - start)
PY
}

: >"$work/one-each.txt"
: >"$work/four-each.txt"
: >"$work/one-shared.txt"
: >"$work/four-shared.txt"
for _ in $(seq "$runs"); do
    for way in each shared; do
        one_run 1 "$way" >>"$work/one-$way.txt"
        one_run 4 "$way" >>"$work/four-$way.txt"
    done
done
printf '%d files of %d bytes, each created, written, synced, renamed and its folder synced; median of %d interleaved runs\n' \
    "$files" "$size" "$runs"
for way in each shared; do
    one=$(median <"$work/one-$way.txt")
    four=$(median <"$work/four-$way.txt")
    awk -v w="$way" -v o="$one" -v f="$four" -v n="$files" 'BEGIN {
        printf "%s: one after another %.3f s (%.0f us a file); on four threads %.3f s (%.0f us a file)\n", w, o, o * 1e6 / n, f, f * 1e6 / n }'
done
