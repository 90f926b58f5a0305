"""g729a.convert: what g729a2pcm accepts and writes, the same exit codes as
exceptions, and an output that appears whole or not at all."""

import errno
import os
import pathlib
import shutil
import subprocess
import sys
import threading

import pytest

import g729a
from support import (SAMPLE_NAMES, SOURCE_NAMES, all_sources, fmt_chunk, frames_with_repairs, g729a_wav,
                     wav_with)


@pytest.fixture(scope="module")
def sources(repo, sample_frames, tmp_path_factory):
    folder = tmp_path_factory.mktemp("sources")
    paths = {}
    for name, content in all_sources(repo, sample_frames("en-female-hello")[:2000]).items():
        path = folder / name.replace("/", "_")
        path.write_bytes(content)
        paths[name] = path
    return paths


def run_command(command, source, destination):
    """g729a2pcm's exit code, its last line, and what it wrote (None for nothing)."""
    done = subprocess.run([command, str(source), str(destination)], capture_output=True, text=True)
    written = destination.read_bytes() if destination.exists() else None
    return done.returncode, done.stdout.strip().splitlines()[-1], written


def run_convert(source, destination):
    """The same three things from g729a.convert."""
    try:
        frames = g729a.convert(source, destination)
        status, message = 0, "Proceso terminado"
    except (OSError, ValueError) as error:
        status, message, frames = error.exit_status, error.command_message, None
    written = destination.read_bytes() if destination.exists() else None
    if status == 0:
        assert frames == (len(written) - 44) // 160
    return status, message, written


@pytest.mark.parametrize("name", SOURCE_NAMES)
def test_convert_accepts_and_writes_what_g729a2pcm_does(name, sources, command, tmp_path):
    expected = run_command(command, sources[name], tmp_path / "command.wav")
    assert run_convert(sources[name], tmp_path / "module.wav") == expected


@pytest.mark.parametrize("name", SAMPLE_NAMES)
def test_samples_give_the_commands_bytes_and_their_frame_count(name, sample_path, command_output, tmp_path):
    frames = g729a.convert(sample_path(name), tmp_path / "out.wav")
    expected = command_output(sample_path(name))
    assert (tmp_path / "out.wav").read_bytes() == expected
    assert frames == (len(expected) - 44) // 160


@pytest.mark.parametrize("kind", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
def test_paths_of_every_kind(kind, sample_path, tmp_path, command_output):
    g729a.convert(kind(str(sample_path("en-female-quiet"))), kind(str(tmp_path / "out.wav")))
    assert (tmp_path / "out.wav").read_bytes() == command_output(sample_path("en-female-quiet"))


def check_error(raised, error_type, error_number, filename, exit_status, message):
    error = raised.value
    assert type(error) is error_type
    assert getattr(error, "errno", None) == error_number
    assert getattr(error, "filename", None) == filename
    assert (error.exit_status, error.command_message) == (exit_status, message)


def test_file_errors_raise_oserror_with_errno_and_path(tmp_path, sample_path):
    sample = str(sample_path("en-female-hello"))
    missing, folder = str(tmp_path / "missing.wav"), str(tmp_path)
    out = str(tmp_path / "out.wav")
    cases = [
        ((missing, out), FileNotFoundError, errno.ENOENT, missing, 2, "No se pudo abrir el fichero de origen"),
        ((folder, out), IsADirectoryError, errno.EISDIR, folder, 2, "No se pudo abrir el fichero de origen"),
        ((sample, str(tmp_path / "no" / "out.wav")), FileNotFoundError, errno.ENOENT,
         str(tmp_path / "no" / "out.wav"), 2, "No se pudo abrir el fichero de destino"),
        ((sample, folder), IsADirectoryError, errno.EISDIR, folder, 2, "No se pudo abrir el fichero de destino"),
        (("/proc/self/mem", out), OSError, errno.EIO, "/proc/self/mem", 4, "No se pudo leer el fichero de origen"),
    ]
    for args, *expected in cases:
        with pytest.raises(OSError) as raised:
            g729a.convert(*args)
        check_error(raised, *expected)
        assert not os.path.exists(out)


@pytest.fixture
def small_disk(tmp_path):
    """mount(options) mounts a tmpfs at a new folder and returns the folder;
    the test is skipped where mounting is refused (it needs root)."""
    mounted = []

    def mount(options):
        folder = tmp_path / f"disk{len(mounted)}"
        folder.mkdir()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(folder)],
                          capture_output=True).returncode != 0:
            pytest.skip("mounting a small tmpfs was refused (it needs root); the read-only and full-disk cases did not run")
        mounted.append(folder)
        return folder

    yield mount
    for folder in mounted:
        subprocess.run(["umount", "-l", str(folder)], capture_output=True)


def test_a_read_only_destination_and_a_full_disk_raise_oserror_with_errno_and_path(
        tmp_path, sample_frames, small_disk):
    source = tmp_path / "long.wav"
    source.write_bytes(g729a_wav(sample_frames("es-male-numbers") * 4))
    read_only = small_disk("size=65536,mode=0755") / "out.wav"
    read_only.write_bytes(b"an earlier conversion")
    subprocess.run(["mount", "-o", "remount,ro", str(read_only.parent)], check=True)
    full = small_disk("size=4096,mode=0755") / "out.wav"
    cases = [
        (read_only, OSError, errno.EROFS, 2, "No se pudo abrir el fichero de destino"),
        (full, OSError, errno.ENOSPC, 4, "No se pudo escribir el fichero de destino"),
    ]
    for destination, *expected in cases:
        with pytest.raises(OSError) as raised:
            g729a.convert(source, destination)
        error_type, error_number, exit_status, message = expected
        check_error(raised, error_type, error_number, str(destination), exit_status, message)
    assert read_only.read_bytes() == b"an earlier conversion"
    assert os.listdir(full.parent) == []


def test_the_source_as_destination_is_refused_untouched(tmp_path, sample_path):
    source = tmp_path / "call.wav"
    shutil.copyfile(sample_path("en-male-weather"), source)
    original = source.read_bytes()
    os.symlink(source, tmp_path / "link.wav")
    for destination in (source, tmp_path / "link.wav", tmp_path / "." / "call.wav"):
        with pytest.raises(shutil.SameFileError) as raised:
            g729a.convert(source, destination)
        assert raised.value.exit_status == 2
        assert source.read_bytes() == original


@pytest.mark.parametrize("content, reason, name", [
    (wav_with(fmt_chunk(1, 1, 8000, 16), bytes(320)), "not G.729: the format chunk declares 16-bit PCM", "in.wav"),
    (b"text\n", "not a WAV file", "in.wav"),
    # A name that is not UTF-8 is named in the message as os.fsdecode gives it.
    (b"text\n", "not a WAV file", os.fsdecode(b"\xf1.wav")),
])
def test_other_data_raises_valueerror_and_leaves_the_destination(content, reason, name, tmp_path):
    source, destination = tmp_path / name, tmp_path / "out.wav"
    source.write_bytes(content)
    destination.write_bytes(b"an earlier conversion")
    with pytest.raises(ValueError, match=reason) as raised:
        g729a.convert(source, destination)
    assert raised.value.exit_status == 3
    assert str(raised.value).startswith(str(source) + ": ")
    assert destination.read_bytes() == b"an earlier conversion"
    assert sorted(os.listdir(tmp_path)) == sorted([name, "out.wav"])


def test_a_write_that_fails_leaves_the_old_destination_and_no_temporary_file(tmp_path, sample_frames):
    """Under a file-size limit (the interpreter ignores SIGXFSZ, so the write
    fails with EFBIG) the conversion ends in OSError on the destination, which
    keeps its old content."""
    source, destination = tmp_path / "long.wav", tmp_path / "out.wav"
    source.write_bytes(g729a_wav(sample_frames("es-male-numbers") * 40))
    destination.write_bytes(b"an earlier conversion")
    script = (
        "import resource, sys, g729a\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (100000, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    g729a.convert(sys.argv[1], sys.argv[2])\n"
        "except OSError as e:\n"
        "    print(type(e).__name__, e.errno, e.filename, e.exit_status, e.command_message, sep='|')\n")
    done = subprocess.run([sys.executable, "-c", script, str(source), str(destination)],
                          capture_output=True, text=True, check=True)
    assert done.stdout.strip().split("|") == [
        "OSError", str(errno.EFBIG), str(destination), "4", "No se pudo escribir el fichero de destino"]
    assert destination.read_bytes() == b"an earlier conversion"
    assert sorted(os.listdir(tmp_path)) == ["long.wav", "out.wav"]


def test_a_symbolic_link_destination_stays_and_its_target_is_replaced(tmp_path, sample_path, command_output):
    target, link = tmp_path / "target.wav", tmp_path / "link.wav"
    target.write_bytes(b"old")
    os.symlink(target, link)
    g729a.convert(sample_path("en-female-hello"), link)
    assert link.is_symlink() and target.read_bytes() == command_output(sample_path("en-female-hello"))


def test_threads_converting_different_files_give_the_commands_bytes(tmp_path, sample_path, command_output):
    jobs = [(sample_path(SAMPLE_NAMES[i % 4]), tmp_path / f"out-{i}.wav") for i in range(16)]
    threads = [threading.Thread(target=g729a.convert, args=job) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for source, destination in jobs:
        assert destination.read_bytes() == command_output(source)


def test_nothing_is_printed_even_for_repairs_and_failures(tmp_path, capfd):
    frames = frames_with_repairs()
    source = tmp_path / "repairs.wav"
    source.write_bytes(g729a_wav(frames))
    g729a.convert(source, tmp_path / "out.wav")
    g729a.read(source, force=True)
    g729a.decode(frames)
    with pytest.raises(ValueError):
        g729a.convert(tmp_path / "out.wav", tmp_path / "again.wav")
    with pytest.raises(OSError):
        g729a.read(tmp_path / "missing.wav")
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("which", ["src", "dst"])
def test_a_path_with_a_nul_is_refused_and_nothing_is_replaced(which, tmp_path, sample_path):
    # Cut at the NUL, the destination would be important.wav, the source the sample.
    important = tmp_path / "important.wav"
    important.write_bytes(b"keep")
    src, dst = sample_path("en-female-hello"), str(important)
    with pytest.raises(ValueError, match="embedded null byte"):
        g729a.convert(src + "\0x" if which == "src" else src, dst + "\0x" if which == "dst" else dst)
    assert important.read_bytes() == b"keep"
