"""Helpers the module's tests import."""

import os
import pathlib
import struct

import numpy as np

SAMPLE_NAMES = ["en-female-hello", "en-female-quiet", "en-male-weather", "es-male-numbers"]

# The inputs python_reference knows (tests/decoder/regression_inputs.h).
REGRESSION_INPUTS = ["en-female-hello", "en-female-quiet", "en-male-weather", "es-male-numbers",
                     "zeros", "all-ff", "random", "random-lost-every-third", "overflow"]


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
    a non-finite one as 0.0, then rounded once to dtype, where a double
    beyond float32's range (infinite by IEEE rounding) is 0.0 too."""
    with np.errstate(over="ignore"):
        rounded = (np.where(np.isfinite(decoded), decoded, 0.0) / 32768.0).astype(dtype)
    return np.where(np.isfinite(rounded), rounded, dtype(0))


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


def fmt_chunk(tag, channels, rate, bits, extra=b""):
    align = channels * ((bits + 7) // 8)
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits) + extra
    return b"fmt " + struct.pack("<I", len(body)) + body


def wav_with(fmt, payload):
    """A RIFF WAVE file of the given format chunk and data payload."""
    body = b"WAVE" + fmt + b"data" + struct.pack("<I", len(payload)) + payload
    return b"RIFF" + struct.pack("<I", len(body)) + body


PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")


def made_sources(frames):
    """Sources beyond the fuzz corpus: other formats g729a2pcm refuses, and
    headers it decodes although they are odd."""
    return {
        "pcm16": wav_with(fmt_chunk(1, 1, 8000, 16), bytes(3200)),
        "float32": wav_with(fmt_chunk(3, 1, 8000, 32, b"\0\0"), bytes(3200)),
        "gsm610": wav_with(fmt_chunk(0x31, 1, 8000, 0), bytes(650)),
        "extensible-pcm": wav_with(fmt_chunk(0xFFFE, 2, 44100, 16, struct.pack("<HHI", 22, 16, 3) + PCM_GUID),
                                   bytes(400)),
        "vendor-tag": wav_with(fmt_chunk(0x1234, 1, 8000, 0), frames),
        "g729-tag": wav_with(fmt_chunk(0x0133, 1, 8000, 0), frames),
        "inconsistent-pcm": wav_with(fmt_chunk(1, 1, 8000, 16)[:-6] + struct.pack("<HH", 3, 16) + b"\0\0", frames),
        "riff-and-zeros": b"RIFF" + bytes(40) + frames,
        "trailing-partial-frame": g729a_wav(frames + b"\x12\x34\x56"),
        "no-frames": g729a_wav(b""),
        "empty": b"",
        "text": b"not audio at all\n",
    }


def all_sources(repo, frames):
    """Every source the tests give both ways, by name: the fuzz corpus's WAV
    sources and made_sources(frames)."""
    corpus = os.path.join(repo, "fuzz", "corpus", "wav_source")
    sources = {}
    for name in sorted(os.listdir(corpus)):
        with open(os.path.join(corpus, name), "rb") as f:
            sources["corpus/" + name] = f.read()
    sources.update(made_sources(frames))
    return sources


# The names of all_sources, for parametrizing (their contents need the repo
# and a sample's frames, which fixtures give).
SOURCE_NAMES = list(all_sources(str(pathlib.Path(__file__).resolve().parents[2]), b""))


def frames_with_repairs(seed=7):
    """Random frames, some with the spectral lines pushed to the bottom of
    their range and some to the top, so that both LSP repairs happen."""
    rng = np.random.default_rng(seed)

    def with_lsp(l1, l2, l3):
        frame = bytearray(rng.integers(0, 256, 10, dtype=np.uint8).tobytes())
        fields = l1 << 10 | l2 << 5 | l3  # after L0 = 0
        frame[0] = fields >> 10
        frame[1] = (fields >> 2) & 0xFF
        frame[2] = (frame[2] & 0x3F) | (fields & 3) << 6
        return bytes(frame)
    frames = b""
    for _ in range(6):
        frames += b"".join(with_lsp(121, 0, 11) for _ in range(12))
        frames += b"".join(with_lsp(11, 17, 0) for _ in range(6))
        frames += rng.integers(0, 256, 200, dtype=np.uint8).tobytes()
    return frames
