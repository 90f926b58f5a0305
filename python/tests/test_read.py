"""g729a.read: files through the commands' source handling, against what
g729a-decode makes of the same files."""

import errno
import io
import os
import pathlib
import subprocess
import warnings

import numpy as np
import pytest

import g729a
from support import SAMPLE_NAMES, SOURCE_NAMES, all_sources, bits, g729a_wav

FORMATS = {np.int16: "s16", np.float32: "f32", np.float64: "f64"}


def command_read(decode_command, source, dtype, tmp_path, rate=8000):
    """g729a-decode's raw samples of source in dtype's format at rate, or its
    message (without the command's name) when it refuses the source."""
    out = tmp_path / "out.raw"
    done = subprocess.run([decode_command, "-q", "--container", "raw", "--format", FORMATS[dtype],
                           "--rate", str(rate), str(source), str(out)], capture_output=True, text=True)
    if done.returncode != 0:
        return done.returncode, done.stderr.strip().removeprefix("g729a-decode: ")
    return 0, np.fromfile(out, dtype=np.dtype(dtype).newbyteorder("<"))


def module_read(source, dtype, rate=None):
    """The same from g729a.read: the samples, or the ValueError's text."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            samples, got_rate = g729a.read(source, dtype, rate=rate)
        assert got_rate == (rate or 8000)
        return 0, samples
    except ValueError as error:
        return 3, str(error)


@pytest.fixture(scope="module")
def sources(repo, sample_frames, tmp_path_factory):
    folder = tmp_path_factory.mktemp("read-sources")
    paths = {}
    for name, content in all_sources(repo, sample_frames("es-male-numbers")[:3000]).items():
        paths[name] = folder / name.replace("/", "_")
        paths[name].write_bytes(content)
    return paths


@pytest.mark.parametrize("name", SOURCE_NAMES)
def test_read_gives_what_g729a_decode_gives_of_every_header(name, sources, decode_command, tmp_path):
    for dtype in FORMATS:
        status, result = command_read(decode_command, sources[name], dtype, tmp_path)
        got_status, got = module_read(sources[name], dtype)
        assert got_status == status
        if status == 0:
            assert got.dtype == dtype and np.array_equal(bits(got), bits(result.astype(dtype)))
        else:
            assert got == result


@pytest.mark.parametrize("name", SAMPLE_NAMES)
def test_raw_and_wav_files_of_the_same_frames_agree(name, sample_path, sample_frames, tmp_path):
    raw = tmp_path / (name + ".g729")
    raw.write_bytes(sample_frames(name))
    for dtype in FORMATS:
        from_wav, _ = g729a.read(sample_path(name), dtype)
        from_raw, _ = g729a.read(raw, dtype)
        assert np.array_equal(bits(from_wav), bits(from_raw))
        assert np.array_equal(bits(from_wav), bits(g729a.decode(sample_frames(name), dtype=dtype)))


@pytest.mark.parametrize("extra", [1, 9])
def test_a_trailing_partial_frame_is_left_out_with_a_warning(extra, sample_frames, tmp_path):
    frames = sample_frames("en-female-quiet")
    for name, content in (("raw.g729", frames + bytes(extra)), ("call.wav", g729a_wav(frames + bytes(extra)))):
        (tmp_path / name).write_bytes(content)
        with pytest.warns(RuntimeWarning, match=f"the last {extra} bytes are not a whole frame"):
            samples, _ = g729a.read(tmp_path / name)
        assert np.array_equal(samples, g729a.decode(frames))


def test_whole_frames_give_no_warning(sample_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        g729a.read(sample_path("en-male-weather"))


@pytest.mark.parametrize("kind", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
def test_paths_of_every_kind_and_a_file_named_dash(kind, sample_path, tmp_path, monkeypatch):
    expected, _ = g729a.read(sample_path("en-female-hello"))
    (tmp_path / "-").write_bytes((pathlib.Path(sample_path("en-female-hello"))).read_bytes())
    monkeypatch.chdir(tmp_path)
    assert np.array_equal(g729a.read(kind("-"))[0], expected)
    assert np.array_equal(g729a.read(kind(str(tmp_path / "-")))[0], expected)


def test_files_that_cannot_be_read_raise_oserror_with_errno_and_path(tmp_path):
    missing = str(tmp_path / "missing.wav")
    cases = [(missing, FileNotFoundError, errno.ENOENT), (str(tmp_path), IsADirectoryError, errno.EISDIR),
             ("/proc/self/mem", OSError, errno.EIO)]
    for path, error_type, error_number in cases:
        with pytest.raises(OSError) as raised:
            g729a.read(path)
        assert type(raised.value) is error_type
        assert (raised.value.errno, raised.value.filename) == (error_number, path)


@pytest.mark.parametrize("dtype", ["int32", np.uint8, "complex64"])
def test_other_sample_types_are_refused_before_the_file_is_read(dtype, tmp_path):
    with pytest.raises(ValueError, match="int16, float32 or float64"):
        g729a.read(tmp_path / "missing.wav", dtype)


def file_objects(path, tmp_path):
    """The file at path as the file objects callers hand over, each at the
    start of its content: an open file, io.BytesIO, and a BytesIO read from
    a point past other bytes."""
    content = pathlib.Path(path).read_bytes()
    offset = io.BytesIO(b"leading bytes" + content)
    offset.seek(len(b"leading bytes"))
    return {"open file": open(path, "rb"), "BytesIO": io.BytesIO(content), "BytesIO at an offset": offset}


@pytest.mark.parametrize("name", SOURCE_NAMES)
def test_file_objects_read_as_their_path_does(name, sources, tmp_path):
    for dtype in FORMATS:
        status, expected = module_read(sources[name], dtype)
        for kind, file in file_objects(sources[name], tmp_path).items():
            with file:
                got_status, got = module_read(file, dtype)
            assert got_status == status, kind
            if status == 0:
                assert np.array_equal(bits(got), bits(expected)), kind
            else:
                # The same reason, after the path or the file object's name.
                assert got.partition(": not G.729")[1:] == expected.partition(": not G.729")[1:], kind
                assert got.startswith(str(sources[name]) if kind == "open file" else "<BytesIO>: "), kind


def test_a_pipes_file_object_and_a_trailing_partial_frame(sample_frames, tmp_path):
    frames = sample_frames("es-male-numbers")
    source = tmp_path / "call.wav"
    source.write_bytes(g729a_wav(frames + b"\x01\x02"))
    with subprocess.Popen(["cat", str(source)], stdout=subprocess.PIPE) as cat:
        with pytest.warns(RuntimeWarning, match="<BufferedReader>: the last 2 bytes are not a whole frame"):
            samples, _ = g729a.read(cat.stdout)
    assert np.array_equal(samples, g729a.decode(frames))


def test_a_text_file_object_is_refused(sample_path):
    with open(sample_path("en-female-hello"), encoding="latin-1") as text:
        with pytest.raises(TypeError, match="binary mode"):
            g729a.read(text)


@pytest.mark.parametrize("rate", [11025, 16000, 48000])
def test_rate_resamples_as_g729a_decode_does(rate, regression_input, sample_path, sample_frames,
                                             decode_command, tmp_path):
    """Every format at rates of whole and odd ratios, for a WAV sample and for
    raw frames that overflow to infinity and NaN (which enter the resampler
    as silence)."""
    overflow = tmp_path / "overflow.g729"
    overflow.write_bytes(regression_input("overflow").frames)
    for source, frames in ((sample_path("en-male-weather"), sample_frames("en-male-weather")),
                           (overflow, regression_input("overflow").frames)):
        for dtype in FORMATS:
            status, expected = command_read(decode_command, source, dtype, tmp_path, rate)
            assert status == 0
            got_status, got = module_read(source, dtype, rate)
            assert got_status == 0 and got.dtype == dtype and got.size == expected.size
            assert np.array_equal(bits(got), bits(expected.astype(dtype)))
            with open(source, "rb") as file:
                assert np.array_equal(bits(module_read(file, dtype, rate)[1]), bits(got))
            assert np.array_equal(bits(g729a.decode(frames, dtype=dtype, rate=rate)), bits(got))


@pytest.mark.parametrize("rate, error", [(7999, ValueError), (48001, ValueError), (16000.0, TypeError),
                                         (True, TypeError), ("16000", TypeError)])
def test_rates_out_of_range_or_not_integers_are_refused(rate, error, sample_path):
    with pytest.raises(error, match="rate must be"):
        g729a.read(sample_path("en-female-hello"), rate=rate)
    with pytest.raises(error, match="rate must be"):
        g729a.decode(bytes(10), rate=rate)


def test_rate_8000_is_the_decoders_own_output(sample_path):
    for dtype in FORMATS:
        samples, rate = g729a.read(sample_path("en-female-quiet"), dtype, rate=8000)
        assert rate == 8000
        assert np.array_equal(bits(samples), bits(g729a.read(sample_path("en-female-quiet"), dtype)[0]))
