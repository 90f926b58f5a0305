"""What the module's tests share: the paths CTest passes in, the shipped
samples' frames, and what the C++ decoder and g729a2pcm make of a stream."""

import os
import subprocess
from dataclasses import dataclass

import numpy as np
import pytest

from support import data_chunk


def _environment(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through ctest (-L python)")
    return value


@pytest.fixture(scope="session")
def repo():
    return _environment("G729A_SOURCE_DIR")


@pytest.fixture(scope="session")
def command():
    """The built g729a2pcm."""
    return _environment("G729A_COMMAND")


@pytest.fixture(scope="session")
def decode_command():
    """The built g729a-decode."""
    return _environment("G729A_DECODE")


@pytest.fixture(scope="session")
def sample_path(repo):
    return lambda name: os.path.join(repo, "samples", name + ".g729a.wav")


@pytest.fixture(scope="session")
def sample_frames(sample_path):
    """A shipped sample's whole frames, as bytes."""
    def frames(name):
        payload = data_chunk(sample_path(name))
        return payload[:len(payload) // 10 * 10]
    return frames


@pytest.fixture(scope="session")
def command_output(command, tmp_path_factory):
    """The bytes g729a2pcm writes for a source."""
    def convert(source):
        out = tmp_path_factory.mktemp("command") / "out.wav"
        subprocess.run([command, str(source), str(out)], check=True, stdout=subprocess.DEVNULL)
        return out.read_bytes()
    return convert


@dataclass
class Reference:
    """A stream and what the C++ decoder made of it, frame by frame."""
    frames: bytes
    lost: np.ndarray    # bool, one per frame
    pcm: np.ndarray     # int16, 80 per frame
    samples: np.ndarray  # float64 before rounding, 80 per frame
    flags: np.ndarray   # uint8, one per frame


def _read_decode(folder, frames, lost):
    return Reference(frames=frames, lost=lost,
                     pcm=np.fromfile(folder / "pcm.bin", dtype=np.int16),
                     samples=np.fromfile(folder / "samples.bin", dtype=np.float64),
                     flags=np.fromfile(folder / "flags.bin", dtype=np.uint8))


@pytest.fixture(scope="session")
def reference_tool():
    return _environment("G729A_REFERENCE")


@pytest.fixture(scope="session")
def regression_names(reference_tool):
    listed = subprocess.run([reference_tool, "--list"], check=True, capture_output=True, text=True)
    return listed.stdout.split()


@pytest.fixture(scope="session")
def regression_input(reference_tool, tmp_path_factory):
    """One of the C++ regression inputs (the samples, fixed patterns, random
    frames with and without lost ones, a stream that overflows to infinity
    and NaN) with the C++ decoder's output."""
    cache = {}

    def make(name):
        if name not in cache:
            folder = tmp_path_factory.mktemp("regression-" + name)
            subprocess.run([reference_tool, "regression", name, str(folder)], check=True)
            frames = (folder / "frames.bin").read_bytes()
            lost = np.fromfile(folder / "lost.bin", dtype=np.uint8) != 0
            cache[name] = _read_decode(folder, frames, lost)
        return cache[name]
    return make


@pytest.fixture(scope="session")
def reference_decode(reference_tool, tmp_path_factory):
    """The C++ decoder's output for the given frames and lost flags."""
    def decode(frames, lost):
        folder = tmp_path_factory.mktemp("decode")
        lost = np.asarray(lost, dtype=bool)
        (folder / "frames.bin").write_bytes(frames)
        (folder / "lost.bin").write_bytes(lost.astype(np.uint8).tobytes())
        subprocess.run([reference_tool, "decode", str(folder / "frames.bin"),
                        str(folder / "lost.bin"), str(folder)], check=True)
        return _read_decode(folder, frames, lost)
    return decode
