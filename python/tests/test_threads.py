"""Threads: decoding releases the interpreter's lock, so threads on separate
streams run at once and give the serial results; threads sharing one
Decoder take turns frame by frame. The speed-up is printed, not asserted:
the machine is shared."""

import os
import statistics
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import g729a
from support import SAMPLE_NAMES

THREADS = 8
# Timed repetitions; sanitizer builds, where times mean nothing, need one.
REPETITIONS = int(os.environ.get("G729A_TIMING_REPETITIONS", "5"))


def streams(sample_frames, frames_each):
    """Eight different streams: each sample, and each sample rotated by half,
    repeated to frames_each frames."""
    found = []
    for name in SAMPLE_NAMES:
        frames = sample_frames(name)
        half = len(frames) // 20 * 10
        for stream in (frames, frames[half:] + frames[:half]):
            repeats = -(-frames_each * 10 // len(stream))
            found.append((stream * repeats)[:frames_each * 10])
    return found


def run_threads(work, items):
    """work(item) for every item, each on a thread of its own, started together."""
    start = threading.Barrier(len(items))
    results = [None] * len(items)

    def run(i):
        start.wait()
        results[i] = work(items[i])
    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(items))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def test_eight_threads_on_eight_streams_give_the_serial_results_faster(sample_frames):
    data = streams(sample_frames, 6000)
    serial = [g729a.decode(d, dtype=np.float64) for d in data]
    one_thread, eight_threads = [], []
    for _ in range(REPETITIONS):
        began = time.perf_counter()
        with ThreadPoolExecutor(1) as pool:
            list(pool.map(lambda d: g729a.decode(d, dtype=np.float64), data))
        one_thread.append(time.perf_counter() - began)
        began = time.perf_counter()
        parallel = run_threads(lambda d: g729a.decode(d, dtype=np.float64), data)
        eight_threads.append(time.perf_counter() - began)
        assert all(np.array_equal(p, s) for p, s in zip(parallel, serial))
    one, eight = statistics.median(one_thread), statistics.median(eight_threads)
    print(f"g729a.decode of {len(data)} streams of 6000 frames: one thread {one * 1e3:.1f} ms, "
          f"{THREADS} threads {eight * 1e3:.1f} ms, speed-up {one / eight:.2f} (medians of {REPETITIONS})")


def test_threads_decoding_frame_by_frame_give_the_serial_results(sample_frames):
    data = streams(sample_frames, 1500)

    def frame_by_frame(stream):
        decoder = g729a.Decoder()
        return np.concatenate([decoder.decode(stream[i:i + 10]) for i in range(0, len(stream), 10)])
    parallel = run_threads(frame_by_frame, data)
    assert all(np.array_equal(p, g729a.decode(d)) for p, d in zip(parallel, data))


def test_threads_sharing_one_decoder_take_turns_frame_by_frame(sample_frames):
    """Every thread feeds the same frame, so whatever order the turns come in,
    the k-th decode overall must give the k-th frame of the serial decode of
    that frame repeated: the outputs, sorted, are the serial ones sorted. A
    decode that overlapped another would corrupt the state they share."""
    frame = sample_frames("en-female-hello")[3000:3010]
    per_thread = 400
    shared = g729a.Decoder()
    outputs = run_threads(lambda _: [shared.decode(frame).tobytes() for _ in range(per_thread)],
                          list(range(THREADS)))
    serial = g729a.decode(frame * (THREADS * per_thread)).reshape(-1, 80)
    assert sorted(b for out in outputs for b in out) == sorted(row.tobytes() for row in serial)
