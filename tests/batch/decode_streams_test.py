#!/usr/bin/env python3
"""g729a-decode reading pipes and FIFOs: WAV and raw inputs through either
give a regular file's bytes in every mode, a WAV from a live pipe is decoded
as it arrives, a capture through one is refused without a hang, and "-" on
a closed standard stream is an error.

Usage: decode_streams_test.py --command PATH_TO_G729A_DECODE --repo REPO_DIR"""

import argparse
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
TIMEOUT = 20  # seconds: a run that takes longer has hung


def data_chunk(wav):
    """The payload of a WAV file's data chunk, found after a 44-byte header."""
    return wav[44:44 + struct.unpack_from("<I", wav, 40)[0]]


class DecodeStreamsTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="decode-streams-test.")
        self.addCleanup(shutil.rmtree, self.work)
        samples = os.path.join(ARGS.repo, "samples")
        with open(os.path.join(samples, "en-female-hello.g729a.wav"), "rb") as f:
            self.wav = f.read()
        self.right = os.path.join(samples, "en-male-weather.g729a.wav")
        self.raw = data_chunk(self.wav)

    def path(self, name):
        return os.path.join(self.work, name)

    def run_decode(self, args, **kwargs):
        return subprocess.run([ARGS.command, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=TIMEOUT, **kwargs)

    def fifo_with(self, name, content):
        """A FIFO whose writer sends content once a reader opens it; the
        writer gives up (and the FIFO goes) when no reader comes."""
        fifo = self.path(name)
        os.mkfifo(fifo)

        def write():
            try:
                fd = None
                deadline = time.monotonic() + TIMEOUT
                while fd is None and time.monotonic() < deadline:
                    try:
                        fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                    except OSError:
                        time.sleep(0.01)
                if fd is None:
                    return
                os.set_blocking(fd, True)
                with os.fdopen(fd, "wb") as f:
                    f.write(content)
            except BrokenPipeError:
                pass

        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        self.addCleanup(writer.join)
        return fifo

    def output_of(self, mode, source, delivery, content):
        """What g729a-decode writes in one mode, reading source through
        delivery (file, pipe as /dev/stdin or "-", FIFO)."""
        stdin = subprocess.DEVNULL
        if delivery == "file":
            with open(self.path(source), "wb") as f:
                f.write(content)
            given = self.path(source)
        elif delivery == "fifo":
            given = self.fifo_with(source, content)
        else:
            given = "/dev/stdin" if delivery == "pipe" else "-"
            stdin = subprocess.PIPE
        out = self.path("out.wav")
        args = {"alone": [given, out], "stereo": ["--stereo", given, self.right, out],
                "folder": ["-d", self.path("outdir"), given]}[mode]
        name = {"file": source, "fifo": source, "pipe": "stdin", "-": None}[delivery]
        if mode == "folder":
            out = self.path("outdir/" + os.path.splitext(name)[0] + ".wav")
        done = subprocess.run([ARGS.command, *args], input=content if stdin == subprocess.PIPE else None,
                              stdin=None if stdin == subprocess.PIPE else stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual((done.returncode, done.stderr), (0, b""), (mode, source, delivery))
        with open(out, "rb") as f:
            written = f.read()
        for leftover in (out, self.path(source)):
            if os.path.lexists(leftover):
                os.remove(leftover)
        return written

    def test_pipes_and_fifos_give_a_regular_files_bytes_in_every_mode(self):
        for source, content in (("call.wav", self.wav), ("call.g729", self.raw)):
            for mode in ("alone", "stereo", "folder"):
                expected = self.output_of(mode, source, "file", content)
                deliveries = ["pipe", "fifo"] + (["-"] if mode != "folder" else [])
                for delivery in deliveries:
                    with self.subTest(source=source, mode=mode, delivery=delivery):
                        self.assertEqual(self.output_of(mode, source, delivery, content), expected)

    def test_a_wav_from_a_live_pipe_is_decoded_as_it_arrives(self):
        frames = self.raw * 2  # 650 frames, 6500 bytes: far less than 64 KiB
        fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, 0x83, 1, 8000, 1000, 10, 0)
        info = b"LIST" + struct.pack("<I", 4) + b"INFO"
        head = b"RIFF" + struct.pack("<I", 0) + b"WAVE" + fmt + info + b"data" + struct.pack("<I", 0)
        run = subprocess.Popen([ARGS.command, "-", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        try:
            run.stdin.write(head + frames[:3000])  # 300 frames, and the pipe stays open
            run.stdin.flush()
            got = b""
            deadline = time.monotonic() + TIMEOUT
            while len(got) < 256 * 160 and time.monotonic() < deadline:
                ready, _, _ = select.select([run.stdout], [], [], 0.1)
                if ready:
                    got += os.read(run.stdout.fileno(), 1 << 16)
            self.assertGreaterEqual(len(got), 256 * 160, "no samples before the input ended")
            run.stdin.write(frames[3000:])
            run.stdin.close()
            got += run.stdout.read()
            self.assertEqual(run.wait(TIMEOUT), 0, run.stderr.read())
        finally:
            run.kill()
            run.wait()
            for stream in (run.stdout, run.stderr):
                stream.close()
        expected = self.run_decode(["-", "-"], input=frames)
        self.assertEqual(got, expected.stdout)

    def test_a_capture_through_a_pipe_or_fifo_is_read_once_without_a_hang(self):
        capture = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101)  # no packets
        no_stream = b": not G.729: no RTP stream among its 0 packets\n"
        one_output = (b": not G.729 frames: a network capture, whose RTP streams are decoded one file each "
                      b"with -d OUTDIR\n")
        # (arguments, the end of the message): read through, each exits 3.
        cases = [(["-d", self.path("outdir"), "FIFO"], no_stream), (["--list", "FIFO"], no_stream),
                 (["FIFO", self.path("out.wav")], one_output), (["-d", self.path("outdir"), "/dev/stdin"], no_stream),
                 (["-", self.path("out.wav")], one_output)]
        for args, message in cases:
            with self.subTest(args=args):
                fifo = self.fifo_with("capture-%d" % len(os.listdir(self.work)), capture)
                given = [fifo if a == "FIFO" else a for a in args]
                done = self.run_decode(given, input=capture)
                self.assertEqual(done.returncode, 3, done.stderr)
                self.assertTrue(done.stderr.endswith(message), done.stderr)
                self.assertFalse(os.path.exists(self.path("out.wav")))
                os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # lets a waiting writer go

    def test_dash_on_a_closed_standard_stream_is_an_error(self):
        source = self.path("call.wav")
        with open(source, "wb") as f:
            f.write(self.wav)
        out = self.path("out.wav")
        cases = [("exec \"$0\" \"$1\" - >&-", source, "standard output: cannot write: it is closed"),
                 ("exec \"$0\" - \"$1\" <&-", out, "standard input: cannot read: it is closed")]
        for script, operand, message in cases:
            with self.subTest(message=message):
                done = self.run_decode_in_shell(script, operand)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stderr, ("g729a-decode: " + message + "\n").encode())
                self.assertFalse(os.path.exists(out))

    def run_decode_in_shell(self, script, operand):
        return subprocess.run(["/bin/sh", "-c", script, ARGS.command, operand], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--command", required=True)
    parser.add_argument("--repo", required=True)
    parser.add_argument("--sanitized", action="store_true")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
