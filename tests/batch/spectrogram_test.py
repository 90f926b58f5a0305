#!/usr/bin/env python3
"""tools/spectrogram still draws the picture the README shows: one PNG of the
same size as doc/spectrogram.png, the decoded output's spectrogram above the
source's.

Usage: spectrogram_test.py --command PATH_TO_G729A2PCM --repo REPO_DIR"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import batch_support
from batch_support import SOX_INSTALL_HINT

ARGS = None


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


class SpectrogramTest(unittest.TestCase):
    def test_regenerates_a_picture_like_the_committed_one(self):
        if shutil.which("sox") is None:
            self.fail("sox is not installed: " + SOX_INSTALL_HINT)
        work = tempfile.mkdtemp(prefix="spectrogram-test.")
        self.addCleanup(shutil.rmtree, work)
        out = os.path.join(work, "spectrogram.png")
        run = subprocess.run([os.path.join(ARGS.repo, "tools", "spectrogram"),
                              "--command", ARGS.command, "--output", out],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(png_size(out),
                         png_size(os.path.join(ARGS.repo, "doc", "spectrogram.png")))


if __name__ == "__main__":
    batch_support.main(sys.modules[__name__])
