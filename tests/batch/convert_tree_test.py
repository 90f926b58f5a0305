#!/usr/bin/env python3
"""tools/convert-tree on small trees: what it converts, where the results go,
what it leaves out and says so, how it reports failures, which converter it
runs, how an interrupted or killed run is resumed, the JSON report and the
progress line.

Usage: convert_tree_test.py --command PATH_TO_G729A2PCM --repo REPO_DIR"""

import json
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import batch_support
from batch_support import read_terminal

ARGS = None


def write_executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def default_interrupt_signals():
    """Gives a child the default SIGINT and SIGQUIT: started from a
    background job, it would inherit them ignored, and a shell cannot trap a
    signal ignored when it starts."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)


class ConvertTreeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="convert-tree-test.")
        self.addCleanup(shutil.rmtree, self.work)
        self.script = os.path.join(ARGS.repo, "tools", "convert-tree")
        self.samples = os.path.join(ARGS.repo, "samples")

    def sample(self, name):
        return os.path.join(self.samples, name + ".g729a.wav")

    def make_tree(self, files):
        """Creates a source folder from {relative path: sample name or bytes}."""
        root = os.path.join(self.work, "source")
        for relative, content in files.items():
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if isinstance(content, bytes):
                with open(path, "wb") as f:
                    f.write(content)
            else:
                shutil.copyfile(self.sample(content), path)
        return root

    @staticmethod
    def tree_env(env_command=None, path=None):
        env = dict(os.environ)
        env.pop("G729A2PCM", None)
        if env_command is not None:
            env["G729A2PCM"] = env_command
        if path is not None:
            env["PATH"] = path
        return env

    def run_tree(self, *args, env_command=None, path=None):
        return subprocess.run([self.script, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True,
                              env=self.tree_env(env_command, path))

    def direct_conversion(self, sample_name):
        out = os.path.join(self.work, "direct-" + sample_name + ".wav")
        subprocess.run([ARGS.command, self.sample(sample_name), out], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()

    @staticmethod
    def files_under(root):
        found = set()
        for folder, _, names in os.walk(root):
            for name in names:
                found.add(os.path.relpath(os.path.join(folder, name), root))
        return found

    def test_converts_every_wav_to_the_same_relative_path_past_a_bad_file(self):
        good = {
            "top.wav": "en-female-hello",
            "sub/deeper/upper.WAV": "es-male-numbers",
            "with space/two words.wav": "en-male-weather",
        }
        source = self.make_tree({**good,
                                 "sub/bad.wav": b"not a wav at all\n",
                                 "notes.txt": b"left alone\n"})
        os.makedirs(os.path.join(source, "folder.wav"))  # a folder, not a file
        dest = os.path.join(self.work, "dest")

        run = self.run_tree(source, dest, env_command=ARGS.command)

        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout,
                         "Converted: 3\n"
                         "Failed: 1\n"
                         "  sub/bad.wav: El fichero de entrada no es un wav (exit 3)\n")
        self.assertEqual(self.files_under(dest), set(good))
        for relative, sample_name in good.items():
            with open(os.path.join(dest, relative), "rb") as f:
                self.assertEqual(f.read(), self.direct_conversion(sample_name), relative)

    @staticmethod
    def wav_of_other_audio(tag, bits, data):
        """A WAV file of mono 8000 Hz audio with the given format tag."""
        block = bits // 8
        fmt = struct.pack("<HHIIHH", tag, 1, 8000, 8000 * block, block, bits)
        return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" +
                b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)

    def test_what_is_not_converted_is_counted_listed_and_does_not_fail_the_run(self):
        latin1 = os.fsdecode(b"a\xf1o.wav")
        pcm = self.wav_of_other_audio(1, 16, bytes(range(256)) * 4)
        mulaw = self.wav_of_other_audio(7, 8, b"\xff" * 800)
        source = self.make_tree({
            "2024/01/call.wav": "en-female-hello",
            "2024/02/call.wav": "en-female-quiet",
            "2024/02/call.WAV": "es-male-numbers",
            "with space/" + latin1: "en-male-weather",
            "new\nline.wav": "en-female-hello",
            "pcm/already.wav": pcm,
            "pcm/mu-law.wav": mulaw,
            "dumps/call.g729": b"\x00" * 100,
            "dumps/call.BIT": b"\x00" * 100,
        })
        os.symlink("../2024/01/call.wav", os.path.join(source, "pcm", "link.wav"))  # followed
        os.symlink("2024", os.path.join(source, "by-year"))  # not followed
        os.symlink(".", os.path.join(source, "2024", "loop"))  # not followed either
        converted = {"2024/01/call.wav", "2024/02/call.wav", "2024/02/call.WAV",
                     "with space/" + latin1, "new\nline.wav", "pcm/link.wav"}
        left_out = [
            "  by-year: a symbolic link to a folder, not followed",
            "  dumps/call.BIT: raw frames, which g729a2pcm does not read (g729a-decode does)",
            "  dumps/call.g729: raw frames, which g729a2pcm does not read (g729a-decode does)",
            "  2024/loop: a symbolic link to a folder, not followed",
        ]
        other = [f"  pcm/{name}: other audio: El fichero de entrada no contiene audio G729A (exit 3)"
                 for name in ("already.wav", "mu-law.wav")]
        cases = [
            ("other audio listed", [], [], left_out + other),
            ("other audio copied", ["--copy-other"], ["Copied: 2"], left_out),
        ]
        for label, options, copied_line, not_converted in cases:
            with self.subTest(label):
                dest = os.path.join(self.work, "dest-" + label.replace(" ", "-"))
                report = os.path.join(self.work, label + ".jsonl")
                run = self.run_tree(*options, "--report", report, source, dest, env_command=ARGS.command)
                self.assertEqual(run.returncode, 0, run.stderr)
                lines = run.stdout.splitlines()
                self.assertEqual(lines[:1 + len(copied_line)], [f"Converted: {len(converted)}", *copied_line])
                self.assertEqual(lines[1 + len(copied_line)], f"Not converted: {len(not_converted)}")
                self.assertEqual(sorted(lines[2 + len(copied_line):-1]), sorted(not_converted))
                self.assertEqual(lines[-1], "Failed: 0")
                expected = set(converted) | ({"pcm/already.wav", "pcm/mu-law.wav"} if copied_line else set())
                self.assertEqual(self.files_under(dest), expected)
                for name, content in (("already.wav", pcm), ("mu-law.wav", mulaw)):
                    if copied_line:
                        path = os.path.join(dest, "pcm", name)
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), content, name)
                        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o666 & ~self.umask())
                with open(os.path.join(dest, "with space", latin1), "rb") as f:
                    self.assertEqual(f.read(), self.direct_conversion("en-male-weather"))
                with open(report, "rb") as f:
                    records = [json.loads(line) for line in f.read().decode("utf-8").splitlines()]
                by_name = {os.path.relpath(os.fsdecode(os.fsencode(r["input"])), source): r for r in records}
                self.assertEqual(set(by_name), converted | {"pcm/already.wav", "pcm/mu-law.wav"})
                for name in ("pcm/already.wav", "pcm/mu-law.wav"):
                    self.assertEqual((by_name[name]["status"], by_name[name]["not_converted"],
                                      by_name[name].get("copied", False)), (3, "other audio", bool(copied_line)))

    @staticmethod
    def umask():
        mask = os.umask(0)
        os.umask(mask)
        return mask

    def test_outputs_without_audio_and_cut_short_sources_are_warned_about(self):
        with open(self.sample("en-female-hello"), "rb") as f:
            whole = f.read()
        frames = (len(whole) - 44) // 10
        cut = bytearray(whole)
        cut[40:44] = struct.pack("<I", (frames + 75) * 10)  # 75 frames more than it holds
        to_end = bytearray(whole)
        to_end[40:44] = bytes(4)  # "to the end": nothing declared
        # The same cut behind a chunk of 5000 bytes: its data chunk lies
        # past the first 512 bytes, where the chunk walk reads header by header.
        listed = bytearray(cut[:36] + b"LIST" + struct.pack("<I", 5000) + bytes(5000) + cut[36:])
        listed[4:8] = struct.pack("<I", len(listed) - 8)
        source = self.make_tree({"whole.wav": "en-female-hello", "cut.wav": bytes(cut),
                                 "listed.wav": bytes(listed), "to-end.wav": bytes(to_end),
                                 "header.wav": whole[:44]})
        report = os.path.join(self.work, "report.jsonl")
        run = self.run_tree("--report", report, source, os.path.join(self.work, "dest"),
                            env_command=ARGS.command)
        cut_text = (f"the data chunk declares {frames + 75} frames; the file holds {frames}: "
                    "the recording is cut short")
        empty_text = "the output holds no audio: the source has no whole G.729 frame"
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "Converted: 5\nFailed: 0\nWarnings: 3\n"
                                     f"  cut.wav: {cut_text}\n  header.wav: {empty_text}\n"
                                     f"  listed.wav: {cut_text}\n")
        with open(report) as f:
            warnings = {os.path.basename(e["input"]): e.get("warning") for e in map(json.loads, f)}
        self.assertEqual(warnings, {"whole.wav": None, "to-end.wav": None, "cut.wav": cut_text,
                                    "listed.wav": cut_text, "header.wav": empty_text})

    def test_destination_inside_the_source_is_not_converted_again(self):
        source = self.make_tree({"a.wav": "en-female-hello", "b/c.wav": "en-female-quiet"})
        dest = os.path.join(source, "converted")
        for attempt in range(2):
            run = self.run_tree("--jobs", "1", source + "/", dest, env_command=ARGS.command)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, "Converted: 2\nFailed: 0\n", f"run {attempt + 1}")
        self.assertEqual(self.files_under(dest), {"a.wav", "b/c.wav"})

    def test_a_converter_that_dies_is_reported_by_its_signal(self):
        crashing = os.path.join(self.work, "crashing-converter")
        write_executable(crashing, '#!/bin/sh\n'
                         'case "$1" in *crash.wav) kill -SEGV $$ ;; esac\n'
                         f'exec "{ARGS.command}" "$@"\n')
        source = self.make_tree({"crash.wav": "en-female-hello", "fine.wav": "en-female-hello"})
        run = self.run_tree("-c", crashing, source, os.path.join(self.work, "dest"))
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout,
                         "Converted: 1\nFailed: 1\n"
                         "  crash.wav: terminated by signal 11 (exit 139)\n")

    def test_converter_is_chosen_by_option_then_environment_then_path(self):
        # Each stand-in converter writes its own name as the output.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        stand_ins = {}
        for name in ("option", "environment", "g729a2pcm"):
            stand_ins[name] = os.path.join(bin_dir, name)
            write_executable(stand_ins[name], f'#!/bin/sh\nprintf {name} > "$2"\n')
        source = self.make_tree({"a.wav": "en-female-hello"})
        path = bin_dir + os.pathsep + os.environ["PATH"]
        cases = [
            ("option", ["-c", stand_ins["option"]], stand_ins["environment"]),
            ("environment", [], stand_ins["environment"]),
            ("g729a2pcm", [], None),
        ]
        for expected, options, env_command in cases:
            with self.subTest(expected=expected):
                dest = os.path.join(self.work, "dest-" + expected)
                run = self.run_tree(*options, source, dest, env_command=env_command, path=path)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(os.path.join(dest, "a.wav")) as f:
                    self.assertEqual(f.read(), expected)

    def test_wrong_usage_converts_nothing_and_exits_2(self):
        source = self.make_tree({"a.wav": "en-female-hello"})
        dest = os.path.join(self.work, "dest")
        missing = os.path.join(self.work, "missing")
        cases = [
            ("no folders", [], ARGS.command, ""),
            ("one folder", [source], ARGS.command, ""),
            ("missing source", [missing, dest], ARGS.command, "does not exist"),
            ("destination is the source", [source, source], ARGS.command, "is the source"),
            ("no converter there", [source, dest], missing, "G729A2PCM"),
            ("zero jobs", ["-j", "0", source, dest], ARGS.command, "--jobs"),
            ("unknown option", ["--fast", source, dest], ARGS.command, "unknown option"),
        ]
        for label, args, env_command, message in cases:
            with self.subTest(label):
                run = self.run_tree(*args, env_command=env_command)
                self.assertEqual(run.returncode, 2)
                self.assertIn(message, run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(dest, "a.wav")))
                self.assertEqual(self.files_under(source), {"a.wav"})

    def slow_converter(self, pause_seconds, pattern="*slow*"):
        """A converter that feeds the files matching pattern to g729a2pcm
        through a pipe, pausing after the first 100,000 bytes: the conversion
        then waits with a partial temporary file."""
        path = os.path.join(self.work, "slow-converter")
        write_executable(path, '#!/bin/bash\n'
                         f'case "$1" in {pattern})\n'
                         f'  {{ head -c 100000 "$1"; sleep {pause_seconds}; tail -c +100001 "$1"; }} |\n'
                         f'    exec "{ARGS.command}" /dev/stdin "$2" ;;\n'
                         'esac\n'
                         f'exec "{ARGS.command}" "$@"\n')
        return path

    def long_source(self, repeats):
        """A coded source of the first sample's frames repeated."""
        with open(self.sample("en-female-hello"), "rb") as f:
            data = f.read()
        frames = data[44:] * repeats
        return data[:4] + struct.pack("<I", 36 + len(frames)) + data[8:40] + \
            struct.pack("<I", len(frames)) + frames

    def expected_output(self, source_path):
        out = os.path.join(self.work, "expected.wav")
        subprocess.run([ARGS.command, source_path, out], check=True, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            data = f.read()
        os.remove(out)
        return data

    @staticmethod
    def temporaries_under(root):
        return {name for name in ConvertTreeTest.files_under(root)
                if ".g729a2pcm-" in os.path.basename(name)}

    def test_interrupted_run_resumed_with_skip_existing_completes_every_output(self):
        # Ctrl-C signals the whole process group; timeout or kill signal the
        # script alone, which passes the signal on to its conversions.
        cases = [("SIGINT to the process group", signal.SIGINT, True),
                 ("SIGTERM to the script alone", signal.SIGTERM, False),
                 ("SIGUSR1 to the script alone", signal.SIGUSR1, False)]
        for label, signal_number, whole_group in cases:
            with self.subTest(label):
                try:
                    self.interrupt_and_resume(signal_number, whole_group)
                finally:
                    for folder in ("dest", "source"):
                        shutil.rmtree(os.path.join(self.work, folder), ignore_errors=True)

    def interrupt_and_resume(self, signal_number, whole_group):
        files = {f"part{i}/fast{i}.wav": "en-female-hello" for i in range(6)}
        files.update({f"part{i}/slow{i}.wav": self.long_source(40) for i in range(2)})
        files["cut/short.wav"] = "en-male-weather"
        source = self.make_tree(files)
        dest = os.path.join(self.work, "dest")
        expected = {rel: self.expected_output(os.path.join(source, rel)) for rel in files}

        # Temporary files of earlier runs: one of a process that has ended,
        # one of this process (still running).
        os.makedirs(os.path.join(dest, "cut"))
        with open("/proc/sys/kernel/pid_max") as f:
            dead_pid = int(f.read()) + 1
        dead = os.path.join(dest, "cut", f".short.wav.g729a2pcm-{dead_pid}-AbC123")
        alive = os.path.join(dest, "cut", f".other.wav.g729a2pcm-{os.getpid()}-XyZ789")
        for leftover in (dead, alive):
            with open(leftover, "wb") as f:
                f.write(b"partial")

        # The first run is interrupted while the slow conversions wait.
        first = subprocess.Popen([self.script, "-j", "4", "-c", self.slow_converter(60), source, dest],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 start_new_session=True, preexec_fn=default_interrupt_signals)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            waiting = [t for t in self.temporaries_under(dest) if "slow" in t]
            fast_done = all(os.path.exists(os.path.join(dest, rel)) for rel in files if "fast" in rel)
            if len(waiting) == 2 and fast_done:
                break
            time.sleep(0.05)
        else:
            os.killpg(first.pid, signal.SIGKILL)
            self.fail("the slow conversions never waited with their temporary files")
        self.assertFalse(os.path.exists(dead), "a dead process's temporary file is removed")
        if whole_group:
            os.killpg(first.pid, signal_number)
        else:
            os.kill(first.pid, signal_number)
        try:
            first.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(first.pid, signal.SIGKILL)
            first.communicate()
            raise
        self.assertEqual(first.returncode, 128 + signal_number)

        # Nothing under a destination name is partial; the slow ones are absent.
        for rel in files:
            path = os.path.join(dest, rel)
            if os.path.exists(path) and rel != "cut/short.wav":
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), expected[rel], rel)
        for rel in files:
            if "slow" in rel:
                self.assertFalse(os.path.exists(os.path.join(dest, rel)), rel)
        self.assertEqual(self.temporaries_under(dest), {os.path.relpath(alive, dest)})

        # A cut-short output, as versions before the atomic output left them:
        # its header claims more than the file holds.
        with open(os.path.join(dest, "cut/short.wav"), "wb") as f:
            f.write(expected["cut/short.wav"][:5000])
        converted_before = [rel for rel in files if "fast" in rel]
        second = self.run_tree("--skip-existing", source, dest, env_command=ARGS.command)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout, f"Converted: {len(files) - len(converted_before)}\n"
                                        f"Skipped: {len(converted_before)}\nFailed: 0\n")
        for rel in files:
            with open(os.path.join(dest, rel), "rb") as f:
                self.assertEqual(f.read(), expected[rel], rel)
        self.assertEqual(self.temporaries_under(dest), {os.path.relpath(alive, dest)},
                         "a running process's temporary file stays")

    def processes_naming(self, text):
        """The ids of the running processes whose command line holds text."""
        found = []
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if text.encode() in f.read():
                        found.append(int(pid))
            except (OSError, ValueError):
                continue
        return found

    def test_sigkill_of_the_script_leaves_no_worker_and_a_rerun_completes_the_tree(self):
        # Conversions of several seconds each, so that workers left running
        # would still be there when looked for.
        files = {f"day{i % 3}/call-{i}.wav": self.long_source(2500) for i in range(6)}
        source = self.make_tree(files)
        dest = os.path.join(self.work, "dest")
        run = subprocess.Popen([self.script, "-j", "3", "-c", ARGS.command, source, dest],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        deadline = time.monotonic() + 30
        while not self.temporaries_under(dest) and time.monotonic() < deadline:
            time.sleep(0.01)
        run.kill()
        run.wait()
        # Each worker gets SIGTERM as its parent ends; g729a2pcm then removes
        # its temporary file.
        deadline = time.monotonic() + 10
        while self.processes_naming(dest) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.processes_naming(dest), [], "workers outlived the script")
        self.assertEqual(self.temporaries_under(dest), set())
        self.assertLess(len(self.files_under(dest)), len(files), "the run ended before it was killed")

        again = self.run_tree("--skip-existing", source, dest, env_command=ARGS.command)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.files_under(dest), set(files))
        expected = self.expected_output(os.path.join(source, "day0/call-0.wav"))
        for rel in files:
            with open(os.path.join(dest, rel), "rb") as f:
                self.assertEqual(f.read(), expected, rel)

    def test_report_holds_one_json_object_per_file(self):
        not_utf8 = os.fsdecode(b"caf\xe9.wav")
        source = self.make_tree({
            "a.wav": "en-female-hello",
            'odd "name" \\ with\ttab.wav': "en-male-weather",
            not_utf8: "en-female-quiet",
            "bad.wav": b"not a wav at all\n",
        })
        dest = os.path.join(self.work, "dest")
        report = os.path.join(self.work, "report.jsonl")
        run = self.run_tree("--report", report, source, dest, env_command=ARGS.command)
        self.assertEqual(run.returncode, 1, run.stderr)
        with open(report, "rb") as f:
            lines = f.read().decode("utf-8").splitlines()
        self.assertEqual(len(lines), 4)
        records = {}
        for line in lines:
            record = json.loads(line)
            self.assertEqual(set(record), {"input", "output", "status", "message", "frames",
                                           "audio_seconds", "wall_seconds"})
            # A byte that is not UTF-8 is escaped as os.fsencode turns back.
            self.assertNotIn(r"\u00e9", line)
            raw = os.fsencode(record["input"])
            records[os.path.relpath(os.fsdecode(raw), source)] = record
        self.assertEqual(set(records), {"a.wav", 'odd "name" \\ with\ttab.wav', not_utf8, "bad.wav"})
        for rel, record in records.items():
            self.assertIsInstance(record["wall_seconds"], float)
            self.assertGreaterEqual(record["wall_seconds"], 0)
            if rel == "bad.wav":
                self.assertEqual((record["status"], record["message"], record["frames"]),
                                 (3, "El fichero de entrada no es un wav", 0))
                continue
            size = os.path.getsize(os.path.join(dest, rel))
            self.assertEqual((record["status"], record["message"]), (0, "Proceso terminado"), rel)
            self.assertEqual(record["frames"], (size - 44) // 160, rel)
            self.assertAlmostEqual(record["audio_seconds"], record["frames"] / 100, places=6)
        self.assertEqual(records["a.wav"]["output"], os.path.join(dest, "a.wav"))

        # Run again with --skip-existing: the complete ones are reported as skipped.
        run = self.run_tree("--skip-existing", "--report", report, source, dest, env_command=ARGS.command)
        with open(report, "rb") as f:
            again = [json.loads(line) for line in f.read().decode("utf-8").splitlines()]
        skipped = [r for r in again if r["message"].startswith("skipped")]
        self.assertEqual(len(skipped), 3)
        self.assertTrue(all(r["status"] == 0 and r["frames"] > 0 for r in skipped))

    def test_progress_line_on_a_terminal_or_when_asked(self):
        source = self.make_tree({"a.wav": "en-female-hello", "b.wav": "en-female-quiet",
                                 "slow.wav": self.long_source(40)})
        converter = self.slow_converter(2.5)
        # Standard error on a pseudo-terminal.
        run, seen = read_terminal([self.script, "-c", converter, source, os.path.join(self.work, "on-tty")],
                                  timeout=30, stdout=subprocess.PIPE, env=self.tree_env())
        out, _ = run.communicate(timeout=30)
        self.assertEqual(run.returncode, 0)
        self.assertRegex(seen.decode(), r"convert-tree: [0-3]/3 files, \d+ frames/s, (\d+:\d\d:\d\d|\?) left")
        self.assertEqual(out.decode(), "Converted: 3\nFailed: 0\n")
        # Into a pipe: no progress line, or under --progress lines of their own.
        piped = self.run_tree("-c", converter, source, os.path.join(self.work, "to-pipe"))
        self.assertEqual(piped.returncode, 0)
        self.assertEqual(piped.stderr, "")
        forced = self.run_tree("--progress", "-c", converter, source, os.path.join(self.work, "forced"))
        self.assertEqual(forced.returncode, 0)
        self.assertRegex(forced.stderr, r"\Aconvert-tree: 3/3 files, \d+ frames/s, 0:00:00 left\n\Z")
        # --no-progress on a terminal: nothing.
        run, seen = read_terminal([self.script, "--no-progress", "-c", converter, source,
                                   os.path.join(self.work, "off")],
                                  timeout=30, stdout=subprocess.PIPE, env=self.tree_env())
        run.communicate(timeout=30)
        self.assertEqual((run.returncode, seen), (0, b""))


if __name__ == "__main__":
    batch_support.main(sys.modules[__name__])
