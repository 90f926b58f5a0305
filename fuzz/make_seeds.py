#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the shipped samples and
crafted headers. Run it again after changing a seed; the files it writes are
the ones kept in the repository."""
import pathlib
import struct

FUZZ = pathlib.Path(__file__).resolve().parent
SAMPLES = FUZZ.parent / "samples"
NAMES = ["en-female-hello", "en-female-quiet", "en-male-weather", "es-male-numbers"]
FRAMES = 8


def sample_frames(name, count, skip=0):
    data = (SAMPLES / f"{name}.g729a.wav").read_bytes()
    start = 44 + 10 * skip
    return [data[start + 10 * i:start + 10 * i + 10] for i in range(count)]


def decoder_seeds():
    seeds = {}
    for name in NAMES:
        # Intact frames from the start and from the middle of the sample.
        seeds[f"{name}-intact"] = b"".join(b"\x00" + f for f in sample_frames(name, FRAMES))
        seeds[f"{name}-middle"] = b"".join(b"\x00" + f for f in sample_frames(name, FRAMES, 100))
    # Lost frames among intact ones, and a run of them long enough to fade out.
    frames = sample_frames(NAMES[0], 12)
    seeds["hello-every-third-lost"] = b"".join(bytes([i % 3 == 2]) + f for i, f in enumerate(frames))
    seeds["hello-then-lost-run"] = b"".join(b"\x00" + f for f in frames[:4]) + (b"\x01" + bytes(10)) * 10
    seeds["zeros"] = (b"\x00" + bytes(10)) * 4
    seeds["ones"] = (b"\x00" + b"\xff" * 10) * 4
    return seeds


def chunk(tag, payload, size=None):
    size = len(payload) if size is None else size
    pad = b"\x00" if len(payload) % 2 else b""
    return tag + struct.pack("<I", size) + payload + pad


def riff(form, chunks, size=None):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body


def wav_source_seeds():
    fmt16 = struct.pack("<HHIIHH", 0x83, 1, 8000, 1000, 10, 0)
    fmt18 = fmt16 + b"\x00\x00"
    frames = b"".join(sample_frames(NAMES[0], 3))
    seeds = {}
    # Each sample's own header and first frames; its data size then
    # announces more than the file holds.
    for name in NAMES:
        data = (SAMPLES / f"{name}.g729a.wav").read_bytes()
        seeds[f"{name}-head"] = data[:44 + 30]
    seeds["canonical"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames)])
    seeds["fmt18-fact"] = riff(b"WAVE", [chunk(b"fmt ", fmt18), chunk(b"fact", struct.pack("<I", 240)),
                                         chunk(b"data", frames)])
    seeds["fmt18-46-byte-header"] = riff(b"WAVE", [chunk(b"fmt ", fmt18), chunk(b"data", frames)])
    seeds["list-after-data"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames),
                                              chunk(b"LIST", b"INFOISFT\x04\x00\x00\x00abc\x00")])
    seeds["odd-list-before-data"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"LIST", b"INFOx"),
                                                   chunk(b"data", frames)])
    seeds["odd-data-size"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames + b"\x07"),
                                            chunk(b"LIST", b"INFO")])
    seeds["data-size-ffffffff"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames, 0xFFFFFFFF)])
    seeds["list-size-ffffffff"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"LIST", b"INFO", 0xFFFFFFFF),
                                                 chunk(b"data", frames)])
    seeds["riff-size-ffffffff"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames)], 0xFFFFFFFF)
    seeds["riff-size-0"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames)], 0)
    seeds["riff-size-36"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames)], 36)
    seeds["data-size-0"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames, 0)])
    seeds["no-data-chunk"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"LIST", b"INFO")]) + frames
    seeds["not-wave"] = riff(b"AVI ", [chunk(b"data", frames)])
    seeds["rifx"] = b"RIFX" + seeds["canonical"][4:]
    seeds["lower-case-riff"] = b"riff" + seeds["canonical"][4:]
    seeds["short-3"] = b"RIF"
    seeds["short-6"] = b"RIFF\x24\x00"
    seeds["short-11"] = seeds["canonical"][:11]
    seeds["short-43"] = seeds["canonical"][:43]
    seeds["header-only-44"] = seeds["canonical"][:44]
    # Format chunks that declare other audio, and an extensible one.
    pcm16 = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
    mulaw = struct.pack("<HHIIHH", 7, 1, 8000, 8000, 1, 8)
    guid_pcm = bytes.fromhex("0100000000001000800000aa00389b71")
    extensible = struct.pack("<HHIIHHHHI", 0xFFFE, 2, 48000, 288000, 6, 24, 22, 24, 3) + guid_pcm
    seeds["fmt-pcm16"] = riff(b"WAVE", [chunk(b"fmt ", pcm16), chunk(b"data", frames)])
    seeds["fmt-mulaw"] = riff(b"WAVE", [chunk(b"fmt ", mulaw), chunk(b"data", frames)])
    seeds["fmt-extensible-pcm24"] = riff(b"WAVE", [chunk(b"fmt ", extensible), chunk(b"data", frames)])
    return seeds


def write(directory, seeds):
    directory.mkdir(parents=True, exist_ok=True)
    for old in directory.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


write(FUZZ / "corpus" / "decoder", decoder_seeds())
write(FUZZ / "corpus" / "wav_source", wav_source_seeds())
