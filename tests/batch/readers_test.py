#!/usr/bin/env python3
"""Every WAV file g729a2pcm writes, opened by readers we did not write:
Python's wave module and sox. Both must see one channel at 8000 Hz, 16-bit
samples, and 80 samples for each whole coded frame of the source.

Usage: readers_test.py --command PATH_TO_G729A2PCM --repo REPO_DIR"""

import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

import batch_support
from batch_support import require_sox, sox_info

ARGS = None


def chunk(tag, body):
    """A RIFF chunk, with the pad byte an odd length needs."""
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def data_chunk_frames(path):
    """Whole 10-byte frames in the first "data" chunk of a well-formed WAV."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if tag == b"data":
            return size // 10
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path} has no data chunk")


class ReadersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_sox()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="readers-test.")
        self.addCleanup(shutil.rmtree, self.work)

    def crafted_sources(self):
        """{name: (file bytes, whole frames in it)} for headers other than the
        shipped samples' plain 44 bytes."""
        with open(os.path.join(ARGS.repo, "samples", "es-male-numbers.g729a.wav"), "rb") as f:
            frames = f.read()[44:44 + 10 * 120]
        # G.729A's format tag, 1000 bytes a second in 10-byte blocks, as the
        # shipped samples have it; the longer form carries two extra bytes.
        fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 0x83, 1, 8000, 1000, 10, 0))
        long_fmt = chunk(b"fmt ", struct.pack("<HHIIHHHH", 0x83, 1, 8000, 1000, 10, 0, 2, 0))
        fact = chunk(b"fact", struct.pack("<I", 80 * 120))
        listing = chunk(b"LIST", b"INFOx")  # odd length, so a pad byte follows

        def riff(*chunks):
            body = b"WAVE" + b"".join(chunks)
            return b"RIFF" + struct.pack("<I", len(body)) + body

        def plain_header(riff_size, data_size):
            return (b"RIFF" + struct.pack("<I", riff_size) + b"WAVE" + fmt +
                    b"data" + struct.pack("<I", data_size))

        return {
            "fact and list chunks before the data":
                (riff(long_fmt, fact, listing, chunk(b"data", frames)), 120),
            "trailing partial frame": (riff(fmt, chunk(b"data", frames + b"\x55" * 7)), 120),
            "sizes never filled in": (plain_header(0, 0) + frames + b"\x55" * 3, 120),
            "data chunk longer than the file": (plain_header(36 + 10 * 170, 10 * 170) + frames, 120),
            "header alone": (plain_header(36, 0), 0),
        }

    def sources(self):
        """(label, path, whole frames) for every source to convert."""
        result = []
        for path in sorted(glob.glob(os.path.join(ARGS.repo, "samples", "*.g729a.wav"))):
            result.append((os.path.basename(path), path, data_chunk_frames(path)))
        for label, (content, frames) in self.crafted_sources().items():
            path = os.path.join(self.work, label.replace(" ", "-") + ".wav")
            with open(path, "wb") as f:
                f.write(content)
            result.append((label, path, frames))
        return result

    def test_outputs_read_as_mono_8000_hz_16_bit_with_80_samples_per_frame(self):
        sources = self.sources()
        self.assertEqual(len([s for s in sources if s[0].endswith(".g729a.wav")]), 4)
        for label, source, frames in sources:
            with self.subTest(label):
                out = os.path.join(self.work, "out.wav")
                run = subprocess.run([ARGS.command, source, out], stdout=subprocess.PIPE, text=True)
                self.assertEqual(run.returncode, 0, run.stdout)
                samples = 80 * frames

                with wave.open(out, "rb") as w:
                    self.assertEqual((w.getnchannels(), w.getframerate(), w.getsampwidth()),
                                     (1, 8000, 2))
                    self.assertEqual(w.getnframes(), samples)
                    pcm = w.readframes(samples + 1)
                self.assertEqual(len(pcm), 2 * samples)

                self.assertEqual(sox_info(out, "-c"), "1")
                self.assertEqual(sox_info(out, "-r"), "8000")
                self.assertEqual(sox_info(out, "-b"), "16")
                self.assertEqual(sox_info(out, "-e"), "Signed Integer PCM")
                self.assertEqual(sox_info(out, "-s"), str(samples))
                # sox reads the very samples the wave module read.
                raw = subprocess.run(["sox", out, "-t", "raw", "-e", "signed", "-b", "16",
                                      "-L", "-"], stdout=subprocess.PIPE, check=True).stdout
                self.assertEqual(raw, pcm)


if __name__ == "__main__":
    batch_support.main(sys.modules[__name__])
