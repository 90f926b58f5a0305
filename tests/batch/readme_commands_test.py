#!/usr/bin/env python3
"""Every shell command of the README, run as the README writes it, in a
temporary folder against this build; and the README stays a guide: no
paragraph over 600 characters, every link to a file of the tree resolves.

The commands are taken from the README's ```sh blocks, so a command the
README changes is run as changed. Each block runs as one bash script in a
folder that looks like the repository (samples/, tools/ and python/ are the
tree's, build/<preset> is this build) and holds the files the examples name
(call.g729, calls/, trunk.pcapng, /srv/archive as srv/archive). ~ is a
temporary home; the hosts of the multi-machine examples are this machine
(":" for GNU parallel, 127.0.0.1 on a free port for Dask), and a line that
the README says runs on another host runs in the background. ```python
blocks run with the interpreter the module is built for; the ```cpp and
```c examples are built, in a main() that gives them a frame, against this
build's static library and run.

Build steps are checked, not run: tools/install-deps must know the mode and
CMakePresets.json the preset. Running them inside CTest would rebuild the
tree under test, and the set-up commands would run this very test again;
.ci/run runs the second set-up command as its first step.

Usage: readme_commands_test.py --command PATH_TO_G729A2PCM --repo REPO_DIR,
with the environment naming the rest of the build: G729A_BUILD_DIR (the
build folder), G729A_DECODE (g729a-decode) and G729A_PYTHON_PATH (the
folder that holds the module g729a)."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

import batch_support
from batch_support import write_capture

ARGS = None
BUILD = {name: os.environ.get(name, "") for name in ("G729A_BUILD_DIR", "G729A_DECODE", "G729A_PYTHON_PATH")}
SAMPLES = ["en-female-hello", "en-male-weather"]
MAX_PARAGRAPH = 600
BLOCK = re.compile(r"^```(\w*)\n(.*?)^```", re.M | re.S)

# A build step at the head of a command: what it needs to exist.
BUILD_STEPS = [
    (re.compile(r"tools/install-deps (\w+)"), "install-deps mode"),
    (re.compile(r"cmake --preset (\S+)(?: -D\S+)*"), "configurePresets"),
    (re.compile(r"cmake --build --preset (\S+)(?: -j\S+)?"), "buildPresets"),
    (re.compile(r"ctest --preset (\S+)"), "testPresets"),
    (re.compile(r"cmake --workflow --preset (\S+)"), "workflowPresets"),
]
# A line the README runs on another machine ("# on host sched", "# on each
# machine that converts") is a service: here it runs in the background.
SERVICE_LINE = re.compile(r"^(?P<command>.*?\S)(?P<comment>\s+# on (host|each machine)\b.*)$")

# What the README's commands leave behind, each a file that must exist and
# not be empty afterwards (relative to the folder they run in).
OUTPUTS = [
    "converted/hello.wav",                      # the first set-up command
    "hello.wav",                                # g729a2pcm
    "call.wav", "recognised.f32",               # g729a-decode, one file and a pipe
    "decoded/report.jsonl",                     # a folder with g729a-decode
    "decoded/call-1.wav", "decoded/call-3.wav", # ... from .wav and from raw frames
    "srv/converted/top.wav", "srv/converted/sub/deeper/third.wav",
    "home/convert.jsonl", "home/convert.log",   # convert-tree's report, parallel's job log
    "calls/report.jsonl",                       # a capture
    "home/.local/bin/g729a2pcm", "home/.local/bin/g729a-decode",  # Install
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def code_blocks(text, language):
    return [body for lang, body in BLOCK.findall(text) if lang == language]


def commands(block):
    """The block's commands, each with its continuation lines (after a
    trailing |, \\ or &&) joined to it; empty lines and comments dropped."""
    out, pending = [], ""
    for line in block.splitlines():
        if not pending and (not line.strip() or line.lstrip().startswith("#")):
            continue
        pending += line + "\n"
        if not re.search(r"(\||\\|&&)\s*$", line):
            out.append(pending.rstrip("\n"))
            pending = ""
    if pending:
        out.append(pending.rstrip("\n"))
    return out


class ReadmeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [name for name, value in BUILD.items() if not value]
        if missing:
            raise RuntimeError("the environment does not name " + ", ".join(missing))
        with open(os.path.join(ARGS.repo, "README.md"), encoding="utf-8") as f:
            cls.readme = f.read()
        with open(os.path.join(ARGS.repo, "CMakePresets.json")) as f:
            cls.presets = json.load(f)
        with open(os.path.join(ARGS.repo, "tools", "install-deps")) as f:
            cls.install_modes = re.findall(r"^\s*(\w+)\)", f.read(), re.M)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="readme-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.port = free_port()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def make_fixtures(self):
        """The folder the commands run in, and the files they name."""
        for name in ("samples", "tools", "python"):
            os.symlink(os.path.join(ARGS.repo, name), self.path(name))
        os.mkdir(self.path("build"))
        for preset in self.presets["configurePresets"]:
            if not preset.get("hidden"):
                os.symlink(BUILD["G729A_BUILD_DIR"], self.path("build", preset["name"]))
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        for name, target in [("g729a2pcm", ARGS.command), ("g729a-decode", BUILD["G729A_DECODE"]),
                             ("g729a2pcm-tree", os.path.join(ARGS.repo, "tools", "convert-tree")),
                             ("python3", sys.executable)]:
            os.symlink(target, os.path.join(bin_dir, name))
        # The README's stand-in for a program that reads samples from a pipe.
        with open(os.path.join(bin_dir, "my-recogniser"), "w") as f:
            f.write('#!/bin/sh\ncat >"%s"\n' % self.path("recognised.f32"))
        os.chmod(os.path.join(bin_dir, "my-recogniser"), 0o755)
        os.mkdir(self.path("home"))

        wavs = []
        for sample in SAMPLES:
            with open(os.path.join(ARGS.repo, "samples", sample + ".g729a.wav"), "rb") as f:
                wavs.append(f.read())
        frames = [w[44:44 + (len(w) - 44) // 10 * 10] for w in wavs]
        for name, data in [("call.g729", frames[0]), ("caller.g729", frames[0]), ("callee.g729", frames[1])]:
            self.write(name, data)
        self.write("calls/call-1.wav", wavs[0])
        self.write("calls/call-2.wav", wavs[1])
        self.write("calls/call-3.g729", frames[1])
        self.write("srv/archive/top.wav", wavs[0])
        self.write("srv/archive/sub/second.wav", wavs[1])
        self.write("srv/archive/sub/deeper/third.wav", wavs[0])
        # A call (both directions at payload type 18) and a stream of the
        # dynamic payload type 97.
        write_capture(self.path("trunk.pcapng"), [
            (0x0A1B2C3D, "10.0.0.1", 4000, "10.0.0.2", 5000, 1700000000.0, frames[0]),
            (0x1F2E3D4C, "10.0.0.2", 5000, "10.0.0.1", 4000, 1700000000.5, frames[1]),
            (0x2B3C4D5E, "10.0.0.3", 6000, "10.0.0.4", 7000, 1700000001.0, frames[1], 97)])

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)) or self.dir, exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def environment(self):
        env = dict(os.environ, HOME=self.path("home"))
        env["PATH"] = self.path("bin") + os.pathsep + env["PATH"]
        for name in ["PYTHONPATH", "G729A2PCM", *BUILD]:
            env.pop(name, None)
        return env

    def check_build_step(self, step):
        """A build step the README names exists; False when step is none."""
        for pattern, kind in BUILD_STEPS:
            m = pattern.fullmatch(step)
            if m:
                name = m.group(1)
                if kind == "install-deps mode":
                    self.assertIn(name, self.install_modes, f"{step}: tools/install-deps has no mode {name}")
                else:
                    names = [p["name"] for p in self.presets.get(kind, []) if not p.get("hidden")]
                    self.assertIn(name, names, f"{step}: CMakePresets.json has no {kind} {name}")
                return True
        return False

    def runnable(self, command):
        """The command as it runs here: build steps at its head checked and
        dropped, sudo dropped (the test runs as the user it is), paths and
        hosts replaced by this test's own."""
        while True:
            head, sep, rest = command.partition(" && ")
            if not self.check_build_step(head.strip()):
                break
            command = rest if sep else ""
        if not command:
            return ""
        command = re.sub(r"^sudo ", "", command, flags=re.M)
        self.assertIsNone(re.match(r"(apt|apt-get|dpkg) ", command),
                          f"{command}: installing into this machine's /usr would change what the other "
                          "tests run; .ci/package.sh checks the packages")
        command = command.replace("/srv/", self.path("srv") + "/")
        command = re.sub(r"tcp://[\w.-]+:\d+", f"tcp://127.0.0.1:{self.port}", command)
        command = re.sub(r"--port \d+", f"--port {self.port}", command)
        command = re.sub(r"--sshlogin (\S+)",
                         lambda m: "--sshlogin " + ",".join(re.sub(r"[^/]+$", ":", login)
                                                            for login in m.group(1).split(",")),
                         command)
        service = SERVICE_LINE.match(command)
        if service:
            command = service.group("command") + " >/dev/null 2>&1 &"
        return command

    def run_here(self, argv, **env):
        """Runs argv here in a session of its own, whose leftover background
        services are then ended; returns its status and output."""
        run = subprocess.Popen(argv, cwd=self.dir, env=dict(self.environment(), **env),
                               start_new_session=True, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            out, _ = run.communicate(timeout=240)
        finally:
            try:
                os.killpg(run.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        return run.returncode, out.decode(errors="replace")

    def test_every_command_runs_and_leaves_its_outputs(self):
        self.make_fixtures()
        blocks = code_blocks(self.readme, "sh")
        self.assertTrue(blocks, "the README has no ```sh block")
        for block in blocks:
            with self.subTest(block=block.splitlines()[0]):
                parse = subprocess.run(["bash", "-n", "-c", block], stderr=subprocess.PIPE, text=True)
                self.assertEqual(parse.returncode, 0, f"this README block does not parse:\n{block}\n{parse.stderr}")
                script = "set -euo pipefail\n" + "\n".join(filter(None, map(self.runnable, commands(block))))
                path = self.path("block.sh")
                with open(path, "w") as f:
                    f.write(script + "\n")
                status, out = self.run_here(["bash", path])
                self.assertEqual(status, 0, f"this README block failed:\n{block}\nrun as:\n{script}\n{out}")
        for block in code_blocks(self.readme, "python"):
            with self.subTest(block="python"):
                status, out = self.run_here([sys.executable, "-c", block], PYTHONPATH=BUILD["G729A_PYTHON_PATH"])
                self.assertEqual(status, 0, f"this README block failed:\n{block}\n{out}")
        for name in OUTPUTS:
            with self.subTest(output=name):
                self.assertTrue(os.path.isfile(self.path(name)) and os.path.getsize(self.path(name)) > 0,
                                f"{name} was not written by the README's commands")

    def test_library_examples_build_and_run(self):
        """The C++ and C examples, each in a main() that gives them a frame
        (and C's sample array), built against this build's static library."""
        wrappers = {
            "cpp": ("c++", "-std=c++17", "#include <g729a/decoder.hpp>\n#include <cstdint>\n"
                    "int main() {\nconst unsigned char frame[g729a::FRAME_BYTES] = {0};\n%s\n"
                    "(void)flags; (void)exact; return 0;\n}\n", []),
            "c": ("cc", "-std=c99", "#include <g729a/g729a.h>\n#include <stdint.h>\n"
                  "int main(void) {\nconst unsigned char frame[G729A_FRAME_BYTES] = {0};\nint16_t pcm[G729A_FRAME_SAMPLES];\n%s\n"
                  "(void)flags; return 0;\n}\n", ["-lstdc++", "-lm"]),
        }
        for language, (compiler, standard, wrapper, libraries) in wrappers.items():
            blocks = code_blocks(self.readme, language)
            self.assertTrue(blocks, f"the README has no ```{language} block")
            for n, block in enumerate(blocks):
                with self.subTest(language=language, block=n):
                    source, program = self.path(f"example{n}.{language}"), self.path(f"example{n}")
                    with open(source, "w") as f:
                        f.write(wrapper % block)
                    build = subprocess.run([compiler, standard, "-Wall", "-Werror", "-I",
                                            os.path.join(ARGS.repo, "include"), source, "-o", program,
                                            os.path.join(BUILD["G729A_BUILD_DIR"], "libg729a.a"), *libraries],
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                    self.assertEqual(build.returncode, 0, f"this README block does not build:\n{block}\n{build.stdout}")
                    self.assertEqual(subprocess.run([program]).returncode, 0)

    def test_the_build_steps_name_what_exists(self):
        """The set-up commands name install-deps modes and presets that exist,
        and a misspelt one is caught."""
        for step in ["tools/install-deps converter", "tools/install-deps all",
                     "cmake --preset release -DG729A_BUILD_PYTHON=ON", 'cmake --build --preset converter -j"$(nproc)"',
                     "ctest --preset release", "cmake --workflow --preset package"]:
            with self.subTest(step=step):
                self.assertTrue(self.check_build_step(step))
        for step in ["tools/install-deps everything", "cmake --preset relase", "ctest --preset converter"]:
            with self.subTest(step=step), self.assertRaises(AssertionError):
                self.check_build_step(step)

    def test_no_paragraph_over_600_characters(self):
        prose = BLOCK.sub("", self.readme)
        for paragraph in re.split(r"\n\s*\n|\n(?=\s*(?:[-*]|\d+\.) )", prose):
            if paragraph.lstrip().startswith("|"):
                continue
            with self.subTest(paragraph=" ".join(paragraph.split())[:70]):
                self.assertLessEqual(len(paragraph), MAX_PARAGRAPH)

    def test_every_link_to_the_tree_resolves(self):
        """Links of the README and of doc/*.md to files of the tree, and to
        the sections of those pages."""
        def anchors(page):
            with open(page, encoding="utf-8") as f:
                headings = re.findall(r"^#+ (.*)$", BLOCK.sub("", f.read()), re.M)
            return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in headings}

        doc = os.path.join(ARGS.repo, "doc")
        pages = [os.path.join(ARGS.repo, "README.md")] + [
            os.path.join(doc, n) for n in sorted(os.listdir(doc)) if n.endswith(".md")]
        for page in pages:
            with open(page, encoding="utf-8") as f:
                text = BLOCK.sub("", f.read())
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"\w+:", target):
                    continue
                file, _, anchor = target.partition("#")
                with self.subTest(page=os.path.basename(page), link=target):
                    resolved = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
                    self.assertTrue(os.path.exists(resolved), f"{target} names no file")
                    if anchor:
                        self.assertIn(anchor, anchors(resolved), f"{target}: no such section")


if __name__ == "__main__":
    batch_support.main(sys.modules[__name__])
