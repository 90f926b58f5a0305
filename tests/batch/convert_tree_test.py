#!/usr/bin/env python3
"""tools/convert-tree on small trees: what it converts, where the results go,
how it reports failures, and which converter it runs.

Usage: convert_tree_test.py --command PATH_TO_G729A2PCM --repo REPO_DIR"""

import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def write_executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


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

    def run_tree(self, *args, env_command=None, path=None):
        env = dict(os.environ)
        env.pop("G729A2PCM", None)
        if env_command is not None:
            env["G729A2PCM"] = env_command
        if path is not None:
            env["PATH"] = path
        return subprocess.run([self.script, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env)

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


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--command", required=True)
    parser.add_argument("--repo", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
