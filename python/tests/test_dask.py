"""The Dask example, python/examples/convert_archive.py: a tree of a few
hundred files on a LocalCluster of 4 worker processes gives g729a2pcm's
bytes for every file, and a file that fails is reported, not lost."""

import importlib.util
import json
import logging
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest
from dask.distributed import LocalCluster

from support import SAMPLE_NAMES, g729a_wav

FILES = 300
REPORT_KEYS = {"input", "output", "status", "message", "frames", "audio_seconds", "wall_seconds"}
# Sources that must fail, with g729a2pcm's exit code and message.
BROKEN = {
    "broken/not-a-wav.wav": (b"just some text, not audio\n", 3, "El fichero de entrada no es un wav"),
    "broken/empty.WAV": (b"", 3, "El fichero de entrada no es un wav"),
    "broken/pcm.wav": (b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
                       b"\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00data\x00\x00\x00\x00",
                       3, "El fichero de entrada no contiene audio G729A"),
}


@pytest.fixture(scope="module")
def example(repo):
    return os.path.join(repo, "python", "examples", "convert_archive.py")


@pytest.fixture(scope="module")
def archive(tmp_path_factory, sample_frames, command):
    """A source tree of FILES different G.729A files in nested folders (some
    named .WAV), the broken ones, a file that is not .wav, and g729a2pcm's
    output for each source, by relative path."""
    root = tmp_path_factory.mktemp("archive")
    sources = {}
    for i in range(FILES):
        frames = sample_frames(SAMPLE_NAMES[i % 4])
        start = (i * 37 % 200) * 10
        length = (50 + i * 13 % 250) * 10
        name = f"day{i % 6}/line{i % 4}/call-{i:03}." + ("WAV" if i % 10 == 0 else "wav")
        sources[name] = g729a_wav(frames[start:start + length])
    sources.update({name: content for name, (content, _, _) in BROKEN.items()})
    for name, content in sources.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(content)
    (root / "notes.txt").write_text("not converted\n")

    expected_dir = tmp_path_factory.mktemp("expected")

    def reference(name):
        out = expected_dir / name.replace("/", "_")
        done = subprocess.run([command, str(root / name), str(out)], stdout=subprocess.DEVNULL)
        return name, out.read_bytes() if done.returncode == 0 else None
    with ThreadPoolExecutor(8) as pool:
        expected = dict(pool.map(reference, sources))
    assert all(expected[name] is None for name in BROKEN)
    return root, expected


def run_example(example, *args):
    return subprocess.run([sys.executable, example, *map(str, args)], capture_output=True, text=True,
                          timeout=150)


def test_every_file_converts_to_g729a2pcms_bytes_and_failures_are_reported(example, archive, tmp_path):
    source, expected = archive
    dest, report = tmp_path / "converted", tmp_path / "report.jsonl"
    done = run_example(example, source, dest, "--workers", 4, "--report", report)
    assert done.returncode == 1, done.stderr

    written = {os.path.relpath(os.path.join(folder, name), dest)
               for folder, _, names in os.walk(dest) for name in names}
    assert written == {name for name, wav in expected.items() if wav is not None}
    for name in written:
        assert (dest / name).read_bytes() == expected[name], name

    lines = done.stdout.splitlines()
    assert lines[:2] == [f"Converted: {FILES}", f"Failed: {len(BROKEN)}"]
    assert sorted(lines[2:]) == sorted(
        f"  {name}: {message} (exit {status})" for name, (_, status, message) in BROKEN.items())

    records = [json.loads(line) for line in report.read_text().splitlines()]
    assert len(records) == len(expected)
    assert all(set(r) == REPORT_KEYS for r in records)
    by_name = {os.path.relpath(r["input"], source): r for r in records}
    assert set(by_name) == set(expected)
    for name, record in by_name.items():
        if expected[name] is None:
            assert (record["status"], record["message"], record["frames"]) == (*BROKEN[name][1:], 0)
        else:
            frames = (len(expected[name]) - 44) // 160
            assert (record["status"], record["message"]) == (0, "Proceso terminado")
            assert (record["frames"], record["audio_seconds"]) == (frames, frames / 100)
            assert record["output"] == str(dest / name)


def load_example(example):
    found = importlib.util.spec_from_file_location("convert_archive", example)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture
def threads_cluster():
    """A cluster whose workers are threads of this process, for the cluster
    form of the example and for tasks replaced by the test."""
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=False, protocol="tcp", host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster:
        yield cluster


def test_an_existing_scheduler_runs_the_conversions(example, archive, tmp_path, threads_cluster, capsys):
    source, expected = archive
    day = source / "day1"
    status = load_example(example).main([str(day), str(tmp_path / "out"),
                                         "--scheduler", threads_cluster.scheduler_address])
    assert status == 0
    converted = {name for name in expected if name.startswith("day1/")}
    assert capsys.readouterr().out.splitlines() == [f"Converted: {len(converted)}", "Failed: 0"]
    for name in converted:
        assert (tmp_path / "out" / os.path.relpath(name, "day1")).read_bytes() == expected[name]


def test_a_task_that_dies_is_reported_with_its_file(example, archive, tmp_path, threads_cluster):
    from dask.distributed import Client
    module = load_example(example)
    source, _ = archive
    real = module.convert_one

    def crashing(src, dst):
        if src.endswith("call-007.wav"):
            raise RuntimeError("the worker went away")
        return real(src, dst)
    module.convert_one = crashing
    sources = [str(source / f"day{i % 6}/line{i % 4}/call-{i:03}.wav") for i in range(5, 9)]
    with Client(threads_cluster) as client:
        records = module.convert_all(client, sources, [str(tmp_path / f"{i}.wav") for i in range(4)])
    assert sorted(r["input"] for r in records) == sorted(sources)
    crashed = [r for r in records if r["status"] != 0]
    assert [r["input"] for r in crashed] == [sources[2]]
    assert "RuntimeError: the worker went away" in crashed[0]["message"]


def test_the_destination_inside_the_source_is_left_out(example, tmp_path, sample_frames):
    source = tmp_path / "tree"
    (source / "a").mkdir(parents=True)
    (source / "a" / "one.wav").write_bytes(g729a_wav(sample_frames("en-female-hello")))
    module = load_example(example)
    (source / "out" / "a").mkdir(parents=True)
    (source / "out" / "a" / "one.wav").write_bytes(b"an earlier output")
    assert module.find_sources(str(source), str(source / "out")) == ["a/one.wav"]


@pytest.mark.parametrize("args, text", [
    ([], "the following arguments are required"),
    (["/nonexistent-folder", "/tmp/x"], "is not a folder"),
    (["{tmp}", "{tmp}/out", "--workers", "0"], "at least 1"),
])
def test_wrong_usage_exits_2(example, tmp_path, args, text):
    done = run_example(example, *[a.format(tmp=tmp_path) for a in args])
    assert done.returncode == 2 and text in done.stderr


def test_names_of_any_bytes_are_reported_as_os_fsencode_gives_them_back(example, tmp_path, sample_frames):
    source = tmp_path / "tree"
    names = [b"caf\xe9.wav", b"new\nline.wav", "a\u00f1o.wav".encode(), b"bad \xff.wav"]
    (source / "calls").mkdir(parents=True)
    for name in names:
        content = b"not audio" if name.startswith(b"bad") else g729a_wav(sample_frames("en-female-hello"))
        with open(os.path.join(os.fsencode(source / "calls"), name), "wb") as f:
            f.write(content)
    report = tmp_path / "report.jsonl"
    report.write_text("an older report\n")
    done = subprocess.run([sys.executable, example, str(source), str(tmp_path / "out"), "--workers", "2",
                           "--report", str(report)], capture_output=True, timeout=150)
    assert done.returncode == 1, done.stderr
    assert done.stdout.splitlines()[:2] == [b"Converted: 3", b"Failed: 1"]
    assert b"  calls/bad \xff.wav: El fichero de entrada no es un wav (exit 3)" in done.stdout
    lines = report.read_bytes().decode("utf-8").splitlines()
    inputs = sorted(os.fsencode(json.loads(line)["input"]) for line in lines)
    assert inputs == sorted(os.path.join(os.fsencode(source / "calls"), name) for name in names)
    assert "\\udce9" in report.read_text() and "\\udcff" in report.read_text()
    assert os.listdir(tmp_path / "out" / "calls") and not [p for p in os.listdir(tmp_path) if ".tmp-" in p]
