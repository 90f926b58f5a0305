"""g729a.decode: whole streams into arrays, against the C++ decoder's bits
and g729a2pcm's output."""

import array

import numpy as np
import pytest

import g729a
from support import REGRESSION_INPUTS, SAMPLE_NAMES, as_floats, bits, pcm_samples


def test_the_regression_inputs_are_the_ones_listed_here(regression_names):
    assert regression_names == REGRESSION_INPUTS


@pytest.mark.parametrize("name", REGRESSION_INPUTS)
def test_every_format_holds_the_cpp_decoders_bits(name, regression_input):
    ref = regression_input(name)
    lost = ref.lost if ref.lost.any() else None
    assert np.array_equal(g729a.decode(ref.frames, lost), ref.pcm)
    for dtype in (np.float64, np.float32):
        out = g729a.decode(ref.frames, lost, dtype=dtype)
        assert out.dtype == dtype and out.shape == ref.pcm.shape
        assert np.array_equal(bits(out), bits(as_floats(ref.samples, dtype)))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_the_overflow_stream_gives_zeros_for_its_nonfinite_samples(dtype, regression_input):
    ref = regression_input("overflow")
    nonfinite = ~np.isfinite(ref.samples)
    assert nonfinite.any() and np.isinf(ref.samples).any() and np.isnan(ref.samples).any()
    # In float32, also the finite doubles past the largest float.
    with np.errstate(over="ignore", invalid="ignore"):
        nonfinite |= ~np.isfinite((ref.samples / 32768).astype(dtype))
    assert dtype == np.float64 or (nonfinite & np.isfinite(ref.samples)).any()
    out = g729a.decode(ref.frames, dtype=dtype)
    assert np.all(out[nonfinite] == 0.0)
    assert np.all(np.isfinite(out))


def test_floats_are_not_clipped(regression_input):
    ref = regression_input("overflow")
    loud = np.isfinite(ref.samples) & (np.abs(ref.samples) > 32768)
    assert loud.any()
    out = g729a.decode(ref.frames, dtype=np.float64)
    assert np.array_equal(out[loud], ref.samples[loud] / 32768)
    assert np.array_equal(g729a.decode(ref.frames)[loud], np.where(ref.samples[loud] > 0, 32767, -32768))


@pytest.mark.parametrize("name", SAMPLE_NAMES)
def test_samples_decode_to_the_commands_output(name, sample_path, sample_frames, command_output):
    expected = pcm_samples(command_output(sample_path(name)))
    assert np.array_equal(g729a.decode(sample_frames(name)), expected)


# The same stream handed over in each form a caller may have it in.
DATA_FORMS = {
    "bytes": bytes,
    "bytearray": bytearray,
    "memoryview": memoryview,
    "memoryview slice": lambda b: memoryview(b"x" + b)[1:],
    "array.array": lambda b: array.array("B", b),
    "uint8 array": lambda b: np.frombuffer(b, dtype=np.uint8),
    "int8 array": lambda b: np.frombuffer(b, dtype=np.int8),
    "frames as rows": lambda b: np.frombuffer(b, dtype=np.uint8).reshape(-1, 10),
    "every other byte": lambda b: np.repeat(np.frombuffer(b, dtype=np.uint8), 2)[::2],
    "read-only array": lambda b: np.frombuffer(bytes(b), dtype=np.uint8),
}


@pytest.mark.parametrize("form", DATA_FORMS)
def test_every_bytes_like_form_decodes_alike(form, sample_frames):
    frames = sample_frames("en-male-weather")
    assert np.array_equal(g729a.decode(DATA_FORMS[form](frames)), g729a.decode(frames))


@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64, "int16", "f4", np.dtype("<f8"), None])
def test_no_frames_give_an_empty_array(dtype):
    out = g729a.decode(b"", dtype=dtype)
    # None is the default, int16 (numpy itself would take it as float64).
    assert out.shape == (0,) and out.dtype == (np.int16 if dtype is None else np.dtype(dtype))


# Which frames of a stream of the given length are lost.
LOST_PATTERNS = {
    "the first": lambda n: np.arange(n) == 0,
    "the last": lambda n: np.arange(n) == n - 1,
    "every third": lambda n: np.arange(n) % 3 == 2,
    "a run of 40 in speech": lambda n: (np.arange(n) >= 100) & (np.arange(n) < 140),
    "all but the first ten": lambda n: np.arange(n) >= 10,
    "every one": lambda n: np.ones(n, dtype=bool),
    "none": lambda n: np.zeros(n, dtype=bool),
}


@pytest.mark.parametrize("pattern", LOST_PATTERNS)
def test_lost_frames_are_concealed_as_the_library_conceals_them(pattern, sample_frames,
                                                                 reference_decode):
    frames = sample_frames("en-female-hello")
    lost = LOST_PATTERNS[pattern](len(frames) // 10)
    ref = reference_decode(frames, lost)
    assert np.array_equal(g729a.decode(frames, lost), ref.pcm)
    assert np.array_equal(bits(g729a.decode(frames, lost, dtype=np.float64)),
                          bits(as_floats(ref.samples, np.float64)))


def test_lost_frames_bytes_are_not_read(sample_frames):
    frames = bytearray(sample_frames("en-female-hello"))
    lost = np.arange(len(frames) // 10) % 4 == 1
    scribbled = bytearray(frames)
    for f in np.flatnonzero(lost):
        scribbled[10 * f:10 * f + 10] = b"\xff" * 10
    assert np.array_equal(g729a.decode(scribbled, lost), g729a.decode(frames, lost))


@pytest.mark.parametrize("flags", [
    [False, True, False, True],
    [0, 1, 0, 1],
    np.array([0, 7, 0, 255], dtype=np.uint8),
    (False, True, False, True),
], ids=["bools", "ints", "uint8 array", "tuple"])
def test_lost_flags_in_any_boolean_or_integer_form(flags, sample_frames):
    frames = sample_frames("en-female-quiet")[:40]
    expected = g729a.decode(frames, np.array([False, True, False, True]))
    assert np.array_equal(g729a.decode(frames, flags), expected)


ERRORS = [
    ("a trailing partial frame", dict(data=bytes(25)), ValueError, "25 bytes"),
    ("one byte", dict(data=b"\0"), ValueError, "whole number of 10-byte frames"),
    ("lost too short", dict(data=bytes(30), lost=[False, True]), ValueError, "3 of them"),
    ("lost too long", dict(data=bytes(30), lost=[False] * 4), ValueError, "3 of them"),
    ("lost two-dimensional", dict(data=bytes(40), lost=np.zeros((2, 2), bool)), ValueError, "per frame"),
    ("lost a single flag", dict(data=bytes(10), lost=True), ValueError, "per frame"),
    ("lost as floats", dict(data=bytes(20), lost=[0.0, 1.0]), TypeError, "booleans"),
    ("lost as strings", dict(data=bytes(20), lost=["no", "yes"]), TypeError, "booleans"),
    ("an int32 dtype", dict(data=bytes(10), dtype=np.int32), ValueError, "int16, float32 or float64"),
    ("a float16 dtype", dict(data=bytes(10), dtype="float16"), ValueError, "not float16"),
    ("a str", dict(data="0123456789"), TypeError, "bytes-like"),
    ("None", dict(data=None), TypeError, "bytes-like"),
    ("a list of ints", dict(data=list(range(10))), TypeError, "bytes-like"),
    ("decoded samples", dict(data=np.zeros(80, np.int16)), TypeError, "format 'h'"),
    ("a float array", dict(data=np.zeros(10, np.float64)), TypeError, "format 'd'"),
]


@pytest.mark.parametrize("data, error, text",
                         [(kwargs, error, text) for _, kwargs, error, text in ERRORS],
                         ids=[name for name, *_ in ERRORS])
def test_bad_arguments_raise_with_a_reason(data, error, text):
    with pytest.raises(error, match=text):
        g729a.decode(**data)
