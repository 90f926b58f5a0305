"""Helpers the module's tests import."""

import struct

import numpy as np

SAMPLE_NAMES = ["en-female-hello", "en-female-quiet", "en-male-weather", "es-male-numbers"]


def data_chunk(path):
    """The payload of a WAV file's first "data" chunk."""
    with open(path, "rb") as f:
        wav = f.read()
    position = 12
    while position + 8 <= len(wav):
        tag, size = struct.unpack_from("<4sI", wav, position)
        if tag == b"data":
            return wav[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)
    raise AssertionError(f"{path}: no data chunk")


def as_floats(decoded, dtype):
    """What the float formats must hold for the C++ doubles: each over 32768,
    a non-finite one as 0.0, then rounded once to dtype (where a double
    beyond float32's range becomes infinite, as IEEE rounding has it)."""
    with np.errstate(over="ignore"):
        return (np.where(np.isfinite(decoded), decoded, 0.0) / 32768.0).astype(dtype)


def bits(array):
    """The array's bit patterns, so that comparisons are exact (NaN equals
    itself, -0.0 differs from 0.0)."""
    return array.view({8: np.uint64, 4: np.uint32, 2: np.uint16, 1: np.uint8}[array.itemsize])


def pcm_samples(wav):
    """The 16-bit samples after a canonical 44-byte header."""
    return np.frombuffer(wav, dtype="<i2", offset=44)


def g729a_wav(frames):
    """A WAV file of G.729A frames, with the header the shipped samples have
    (format tag 0x0083, mono, 8000 Hz, 10-byte blocks)."""
    fmt = struct.pack("<HHIIHH", 0x0083, 1, 8000, 1000, 10, 0)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(frames)) + b"WAVE" +
            b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(frames)) +
            frames)
