#!/usr/bin/env python3
"""Every kind of output g729a-decode writes, opened by readers we did not
write: sox --info for every format, Python's wave module for 16-bit PCM,
the files of a capture's streams and calls among them. Also: the --report
lines parse as JSON with the keys they promise, and the progress line
appears on a terminal, for files and for captures.

Usage: decode_readers_test.py --command PATH_TO_G729A_DECODE --repo REPO_DIR"""

import array
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import batch_support
from batch_support import read_terminal, require_sox, sox_info, write_capture

ARGS = None
SAMPLE = "en-female-hello"  # 325 frames
SAMPLE_FRAMES = 325


def theirs_type(fmt):
    """The array type code of a float format's samples."""
    return "f" if fmt == "f32" else "d"


def decode(*args, **kwargs):
    return subprocess.run([ARGS.command, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          **kwargs)


class DecodeOutputsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_sox()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="decode-readers-test.")
        self.addCleanup(shutil.rmtree, self.work)
        self.sample = os.path.join(ARGS.repo, "samples", SAMPLE + ".g729a.wav")
        self.right = os.path.join(ARGS.repo, "samples", "en-male-weather.g729a.wav")  # 477 frames

    def path(self, name):
        return os.path.join(self.work, name)

    def test_sox_and_wave_read_every_kind_of_output(self):
        encodings = {"s16": ("16", "Signed Integer PCM"), "f32": ("32", "Floating Point PCM"),
                     "f64": ("64", "Floating Point PCM")}
        for fmt, (bits, encoding) in encodings.items():
            for stereo in (False, True):
                for rate in (8000, 16000, 44100):
                    for where in ("file", "pipe"):
                        label = f"{fmt}, {'stereo' if stereo else 'mono'}, {rate} Hz, {where}"
                        with self.subTest(label):
                            self.check_output(fmt, bits, encoding, stereo, rate, where)

    def check_output(self, fmt, bits, encoding, stereo, rate, where):
        inputs = ["--stereo", self.sample, self.right] if stereo else [self.sample]
        frames = 477 if stereo else SAMPLE_FRAMES
        samples = (frames * 80 * rate + 4000) // 8000
        channels = 2 if stereo else 1
        options = ["--format", fmt, "--rate", str(rate)]
        out = self.path("out.wav")
        if where == "file":
            run = decode(*options, *inputs, out)
        else:  # a WAV into a pipe, kept as a file: its sizes say "unknown"
            run = decode(*options, "--container", "wav", *inputs, "-")
            with open(out, "wb") as f:
                f.write(run.stdout)
        self.assertEqual(run.returncode, 0, run.stderr)

        self.assertEqual(sox_info(out, "-c"), str(channels))
        self.assertEqual(sox_info(out, "-r"), str(rate))
        self.assertEqual(sox_info(out, "-b"), bits)
        self.assertEqual(sox_info(out, "-e"), encoding)
        # sox reads the samples to the end whatever the header says.
        raw = subprocess.run(["sox", "-V1", out, "-t", "raw", "-"], stdout=subprocess.PIPE,
                             check=True).stdout
        width = int(bits) // 8
        self.assertEqual(len(raw), samples * channels * width)
        if where == "file":
            self.assertEqual(sox_info(out, "-s"), str(samples))

        ours = decode(*options, "--container", "raw", *inputs, "-").stdout
        if fmt != "s16":
            # sox holds samples as 32-bit integers and f32 to 25 bits of
            # precision, so it gives float samples back to within a step of
            # that.
            theirs, mine = array.array(theirs_type(fmt)), array.array(theirs_type(fmt))
            theirs.frombytes(raw)
            mine.frombytes(ours)
            self.assertEqual(len(theirs), len(mine))
            worst = max(abs(a - b) for a, b in zip(theirs, mine))
            self.assertLess(worst, 2.0 ** (-24 if fmt == "f32" else -30),
                            "sox reads the samples of the raw output")
            return
        self.assertEqual(raw, ours, "sox reads the samples of the raw output")
        with wave.open(out, "rb") as w:
            self.assertEqual((w.getnchannels(), w.getframerate(), w.getsampwidth()),
                             (channels, rate, 2))
            if where == "file":
                self.assertEqual(w.getnframes(), samples)
            self.assertEqual(w.readframes(samples + 1), ours)

    def test_report_lines_parse_with_every_key(self):
        good = self.sample
        partial = self.path("partial.g729")
        with open(self.sample, "rb") as f:
            frames = f.read()[44:]
        with open(partial, "wb") as f:
            f.write(frames + b"\x01" * 3)
        pcm = self.path("pcm.wav")
        with wave.open(pcm, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(b"\0\0" * 800)
        odd = self.path("llamada-ñ-\"q\".g729")
        shutil.copy(partial, odd)
        latin1 = os.fsdecode(os.fsencode(self.path("")) + b"llamada-\xf1.g729")  # not UTF-8
        shutil.copy(partial, latin1)
        missing = self.path("missing.g729")
        report = self.path("report.jsonl")
        outdir = self.path("out")
        run = decode("--report", report, "-j", "3", "-d", outdir, good, partial, pcm, odd, latin1, missing)
        self.assertEqual(run.returncode, 3, run.stderr)

        with open(report, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f]
        by_input = {e["input"]: e for e in entries}
        self.assertEqual(set(by_input), {good, partial, pcm, odd, latin1, missing})
        keys = {"input", "output", "status", "message", "frames", "declared_frames", "audio_seconds",
                "wall_seconds", "lsp_repairs", "nonfinite_frames", "parity_failures"}
        for e in entries:
            self.assertEqual(set(e), keys)
            self.assertGreaterEqual(e["wall_seconds"], 0)
        self.assertEqual(by_input[good]["output"], os.path.join(outdir, SAMPLE + ".g729a.wav"))
        expected = {
            good: (0, "done", SAMPLE_FRAMES),
            partial: (0, "done; the last 3 bytes are not a whole frame and were not decoded",
                      SAMPLE_FRAMES),
            odd: (0, "done; the last 3 bytes are not a whole frame and were not decoded",
                  SAMPLE_FRAMES),
            latin1: (0, "done; the last 3 bytes are not a whole frame and were not decoded",
                     SAMPLE_FRAMES),
            pcm: (3, "not G.729: the format chunk declares 16-bit PCM", 0),
            missing: (2, "cannot open: No such file or directory", 0),
        }
        for name, (status, message, count) in expected.items():
            e = by_input[name]
            self.assertEqual((e["status"], e["message"], e["frames"]), (status, message, count), name)
            self.assertEqual(e["audio_seconds"], count / 100, name)
            self.assertEqual((e["lsp_repairs"], e["nonfinite_frames"], e["parity_failures"]), (0, 0, 0), name)

        # A stereo call reports both of its inputs, with the one output; a
        # new --report replaces the old, --report-append adds to it.
        stereo = [(self.sample, self.path("call.wav"), SAMPLE_FRAMES), (self.right, self.path("call.wav"), 477)]
        for option, runs in (("--report", 1), ("--report-append", 2)):
            run = decode(option, report, "--stereo", self.sample, self.right, self.path("call.wav"))
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(report, encoding="utf-8") as f:
                entries = [json.loads(line) for line in f]
            self.assertEqual([(e["input"], e["output"], e["frames"]) for e in entries], stereo * runs, option)
        run = decode("--report", report, "--report-append", report, self.sample, self.path("x.wav"))
        self.assertEqual(run.returncode, 1)

    def test_an_interrupted_run_replaces_the_report_with_the_inputs_finished(self):
        report = self.path("report.jsonl")
        with open(report, "w") as f:
            f.write("a report of an earlier run\n")
        with open(self.sample, "rb") as f:
            frames = f.read()[44:]
        half = self.path("half.g729")
        with open(half, "wb") as f:
            f.write(frames)
        # The second input, a named pipe, stalls until the run is interrupted.
        stalled = self.path("stalled.g729")
        os.mkfifo(stalled)
        pipe_end = os.open(stalled, os.O_RDWR)
        writer = subprocess.Popen(["sh", "-c", f'cat "{half}"; exec sleep 60'], stdout=pipe_end,
                                  start_new_session=True)
        os.close(pipe_end)
        self.addCleanup(writer.wait)
        self.addCleanup(os.killpg, writer.pid, signal.SIGKILL)
        run = subprocess.Popen([ARGS.command, "--report", report, "-j", "1", "-d", self.path("out"),
                                self.sample, stalled],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            temporaries = [n for n in os.listdir(self.work) if n.startswith(".report.jsonl.")]
            if temporaries and os.path.getsize(self.path(temporaries[0])) > 0:
                break
            time.sleep(0.02)
        else:
            os.killpg(run.pid, signal.SIGKILL)
            self.fail("the first input's line never came")
        with open(report) as f:
            self.assertEqual(f.read(), "a report of an earlier run\n", "replaced only at the end")
        run.terminate()
        self.assertEqual(run.wait(timeout=30), -signal.SIGTERM)
        with open(report, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f]
        self.assertEqual([(e["input"], e["frames"]) for e in entries], [(self.sample, SAMPLE_FRAMES)])
        self.assertEqual([n for n in os.listdir(self.work) if n.startswith(".")], [])
    def frames_of(self, path):
        with open(path, "rb") as f:
            data = f.read()[44:]
        return data[:len(data) // 10 * 10]

    def test_capture_outputs_and_report(self):
        """A call and a lone stream: sox and wave read the mono and stereo
        files, and every stream record parses with every key."""
        hello, weather = self.frames_of(self.sample), self.frames_of(self.right)
        capture = self.path("trunk.pcap")
        write_capture(capture, [(0xA, "10.0.0.1", 4000, "10.0.0.2", 5000, 1700000000.0, hello),
                                (0xB, "10.0.0.2", 5000, "10.0.0.1", 4000, 1700000000.25, weather),
                                (0xC, "10.0.0.3", 4000, "10.0.0.2", 5002, 1700000001.0, hello)])
        report = self.path("report.jsonl")
        run = decode("--stereo", "--report", report, "-d", self.path("calls"), capture)
        self.assertEqual(run.returncode, 0, run.stderr)
        # The right side starts 0.25 s (2000 samples) in and is the longer.
        files = {"trunk-0000000a+0000000b.wav": (2, 2000 + 477 * 80),
                 "trunk-0000000c-10.0.0.3_4000-10.0.0.2_5002.wav": (1, SAMPLE_FRAMES * 80)}
        self.assertEqual(sorted(os.listdir(self.path("calls"))), sorted(files))
        for name, (channels, samples) in files.items():
            out = self.path(os.path.join("calls", name))
            self.assertEqual((sox_info(out, "-c"), sox_info(out, "-s")), (str(channels), str(samples)), name)
            with wave.open(out, "rb") as w:
                self.assertEqual((w.getnchannels(), w.getframerate(), w.getnframes()), (channels, 8000, samples))

        with open(report, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f]
        stream_keys = {"input", "outputs", "status", "message", "ssrc", "src_addr", "src_port", "dst_addr",
                       "dst_port", "payload_type", "first_time", "last_time", "packets", "frames", "lost_frames",
                       "duplicates", "reordered", "late", "sid_frames", "silence_samples",
                       "other_payload_packets", "parts", "odd_payload_bytes", "timestamp_jumps", "lsp_repairs",
                       "nonfinite_frames", "parity_failures"}
        self.assertEqual([set(e) for e in entries[:3]], [stream_keys] * 3)
        self.assertEqual([(e["ssrc"], e["frames"], e["outputs"]) for e in entries[:3]],
                         [("0000000a", SAMPLE_FRAMES, [self.path("calls/trunk-0000000a+0000000b.wav")]),
                          ("0000000b", 477, [self.path("calls/trunk-0000000a+0000000b.wav")]),
                          ("0000000c", SAMPLE_FRAMES, [self.path("calls/" + sorted(files)[1])])])
        self.assertEqual([e["parity_failures"] for e in entries[:3]], [0, 0, 0])
        self.assertEqual(entries[1]["first_time"], 1700000000.25)
        self.assertEqual((entries[3]["input"], entries[3]["status"], entries[3]["frames"]),
                         (capture, 0, 2 * SAMPLE_FRAMES + 477))

    def test_progress_line_for_a_capture_on_a_terminal(self):
        # 54 minutes, or 7 for a sanitizer build's command, some ten times slower.
        repeats = 125 if ARGS.sanitized else 1000
        capture = self.path("long.pcap")
        write_capture(capture, [(0xC0FFEE, "10.0.0.1", 4000, "10.0.0.2", 5000, 1700000000.0,
                                 self.frames_of(self.sample) * repeats)])
        text, seconds = self.run_on_a_terminal(["--rate", "16000", "-d", self.path("out"), capture])
        if seconds < 1.5:
            self.skipTest("the run took too little time for a progress line")
        line = text.decode()
        self.assertIn("g729a-decode: " + capture + ": ", line)
        self.assertIn(" of audio, ", line)
        self.assertIn("x real time", line)
        self.assertTrue(line.endswith("\r\x1b[K"), repr(line[-40:]))

    def run_on_a_terminal(self, args, status=0):
        """Runs the command with standard error on a terminal; returns what
        it wrote there and how long it took."""
        start = time.monotonic()
        child, text = read_terminal([ARGS.command, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.assertEqual(child.wait(), status)
        return text, time.monotonic() - start

    def test_progress_line_on_a_terminal(self):
        with open(self.sample, "rb") as f:
            frames = f.read()[44:]
        # 54 minutes, or 13 for a sanitizer build's command, some ten times
        # slower: two runs of 20 s each would take most of the file's time
        # limit on a loaded machine.
        repeats = 250 if ARGS.sanitized else 1000
        long_input = self.path("long.g729")
        with open(long_input, "wb") as f:
            f.write(frames * repeats)
        # A missing input among those of -d fails at once: the time left is
        # still told, from the inputs there are.
        runs = [(["--rate", "16000", long_input, "/dev/null"], 0),
                (["--rate", "16000", "-d", self.path("out"), self.path("missing.g729"), long_input], 2)]
        for args, status in runs:
            with self.subTest(args=args):
                text, seconds = self.run_on_a_terminal(args, status)
                if seconds < 1.5:
                    self.skipTest("the run took too little time for a progress line")
                line = text.decode()
                self.assertIn("g729a-decode: ", line)
                self.assertIn(" of audio, ", line)
                self.assertIn("x real time, ", line)
                self.assertIn(" left", line)
                # The line is cleared at the end (before the count of failures).
                ending = "\r\x1b[K" if status == 0 else "\r\x1b[Kg729a-decode: 1 of 2 files failed\r\n"
                self.assertTrue(line.endswith(ending), repr(line[-60:]))

    def test_progress_off_a_terminal_and_none_on_one(self):
        # The frames come through a pipe that stalls half way, so that the
        # run lasts past the moment a progress line is due.
        with open(self.sample, "rb") as f:
            frames = f.read()[44:]
        half = self.path("half.g729")
        with open(half, "wb") as f:
            f.write(frames * 10)
        cases = [
            ("--progress into a pipe", "--progress", 10.5, False),
            ("--no-progress on a terminal", "--no-progress", 1.5, True),
        ]
        for label, option, pause, on_terminal in cases:
            with self.subTest(label):
                feed = f'cat "{half}"; sleep {pause}; cat "{half}"'
                argv = ["sh", "-c", f'({feed}) | exec "$0" {option} --raw - "$1"', ARGS.command,
                        self.path("out.wav")]
                if on_terminal:
                    child, text = read_terminal(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                    self.assertEqual((child.wait(), text), (0, b""))
                    continue
                run = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.assertEqual(run.returncode, 0, run.stderr)
                text = run.stderr.decode()
                self.assertRegex(text, r"\Ag729a-decode: [^\r\n]* of audio, [^\r\n]*\n\Z")


if __name__ == "__main__":
    batch_support.main(sys.modules[__name__], sanitized_flag=True)
