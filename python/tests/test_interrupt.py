"""Ctrl-C during a long call: decode, read and convert give up within a
second with KeyboardInterrupt, and convert leaves no destination."""

import os
import signal
import subprocess
import sys
import time

import pytest

from support import g729a_wav

# Enough frames for several seconds of work: 1,000,000 frames (10 MB).
REPEATS = 1_000_000 // 325

CALLS = {
    "decode": "g729a.decode(open(sys.argv[1], 'rb').read())",
    "decode float32": "g729a.decode(open(sys.argv[1], 'rb').read(), dtype='float32')",
    "read": "g729a.read(sys.argv[2])",
    "convert": "g729a.convert(sys.argv[2], sys.argv[3])",
}

CHILD = """
import sys, time, g729a
data = open(sys.argv[1], 'rb').read()
print('ready', flush=True)
try:
    {call}
    print('finished', flush=True)
except KeyboardInterrupt:
    print('interrupted', time.monotonic(), flush=True)
"""


@pytest.fixture(scope="module")
def long_inputs(sample_frames, tmp_path_factory):
    folder = tmp_path_factory.mktemp("long")
    frames = sample_frames("en-female-hello") * REPEATS
    (folder / "long.g729").write_bytes(frames)
    (folder / "long.wav").write_bytes(g729a_wav(frames))
    return folder


@pytest.mark.parametrize("name", CALLS)
def test_ctrl_c_ends_a_long_call_within_a_second(name, long_inputs, tmp_path):
    destination = tmp_path / "out.wav"
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD.format(call=CALLS[name]), str(long_inputs / "long.g729"),
         str(long_inputs / "long.wav"), str(destination)],
        stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.3)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        said = child.stdout.readline().split()
        assert said and said[0] == "interrupted", f"the call went on to its end: {said}"
        assert float(said[1]) - sent < 1.0
        assert child.wait(10) == 0
    finally:
        child.kill()
        child.wait()
        child.stdout.close()
    assert os.listdir(tmp_path) == []
