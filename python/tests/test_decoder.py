"""g729a.Decoder frame by frame: the C++ decoder's bits and flags, copies,
resets and errors; and the documentation the package shows."""

import copy
import pydoc
import subprocess

import numpy as np
import pytest

import g729a
from support import REGRESSION_INPUTS, bits, frames_with_repairs


def decode_frames(decoder, frames, lost=None):
    """Every frame through decoder: the 16-bit samples, the doubles and the
    flags of each."""
    count = len(frames) // 10
    lost = np.zeros(count, dtype=bool) if lost is None else lost
    pcm, samples, flags = [], [], []
    for f in range(count):
        pcm.append(decoder.decode(frames[10 * f:10 * f + 10], lost=bool(lost[f])))
        samples.append(decoder.samples)
        flags.append(decoder.flags)
    return (np.concatenate(pcm) if pcm else np.zeros(0, np.int16),
            np.concatenate(samples) if samples else np.zeros(0),
            np.array(flags, dtype=np.uint8))


@pytest.mark.parametrize("name", REGRESSION_INPUTS)
def test_frame_by_frame_gives_the_cpp_decoders_samples_doubles_and_flags(name, regression_input):
    ref = regression_input(name)
    pcm, samples, flags = decode_frames(g729a.Decoder(), ref.frames, ref.lost)
    assert np.array_equal(pcm, ref.pcm)
    assert np.array_equal(bits(samples), bits(ref.samples))
    assert np.array_equal(flags, ref.flags)


def test_flags_are_the_warnings_the_command_prints(command, tmp_path, reference_decode):
    frames = frames_with_repairs()
    _, _, flags = decode_frames(g729a.Decoder(), frames)
    assert np.array_equal(flags, reference_decode(frames, np.zeros(len(flags), bool)).flags)
    assert (flags & g729a.LSP_LOW).sum() > 5 and (flags & g729a.LSP_HIGH).sum() > 5
    source = tmp_path / "repairs.wav"
    source.write_bytes(b"RIFF" + bytes(40) + frames)
    printed = subprocess.run([command, str(source), str(tmp_path / "out.wav")],
                             capture_output=True, text=True, check=True).stdout.splitlines()
    warnings = [line for line in printed if line.startswith("warning")]
    expected = []
    for f in flags:
        if f & g729a.LSP_LOW:
            expected.append("warning LSP Low ")
        if f & g729a.LSP_HIGH:
            expected.append("warning LSP High ")
    assert warnings == expected


def test_the_flags_and_sizes_are_the_c_interfaces():
    assert (g729a.LSP_LOW, g729a.LSP_HIGH, g729a.NONFINITE) == (1, 2, 4)
    assert (g729a.FRAME_BYTES, g729a.FRAME_SAMPLES, g729a.SAMPLE_RATE) == (10, 80, 8000)


def test_arguments_by_keyword_and_lost_flags_of_numpy_and_int(sample_frames):
    frames = sample_frames("en-female-hello")[:60]
    expected, decoder = g729a.Decoder(), g729a.Decoder()
    for f, lost in enumerate([np.bool_(False), 1, None, np.bool_(True), 0, True]):
        frame = frames[10 * f:10 * f + 10]
        assert np.array_equal(decoder.decode(lost=lost, frame=frame), expected.decode(frame, bool(lost)))


def test_a_lost_frame_may_be_none(sample_frames):
    frames = sample_frames("en-female-hello")[:200]
    with_bytes, without = g729a.Decoder(), g729a.Decoder()
    for f in range(20):
        lost = f % 5 == 3
        frame = frames[10 * f:10 * f + 10]
        assert np.array_equal(with_bytes.decode(frame, lost), without.decode(None if lost else frame, lost=lost))


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy])
def test_a_copy_continues_the_stream_on_its_own(copier, sample_frames):
    frames = sample_frames("en-male-weather")
    original = g729a.Decoder()
    decode_frames(original, frames[:1000])
    twin = copier(original)
    assert np.array_equal(twin.samples, original.samples) and twin.flags == original.flags
    rest = frames[1000:2000]
    expected = decode_frames(original, rest)
    got = decode_frames(twin, rest)
    assert all(np.array_equal(bits(a), bits(b)) for a, b in zip(got, expected))


def test_reset_starts_a_new_stream_even_after_nan(regression_input, sample_frames):
    fresh_pcm, fresh_samples, _ = decode_frames(g729a.Decoder(), sample_frames("es-male-numbers"))
    decoder = g729a.Decoder()
    decode_frames(decoder, regression_input("overflow").frames)
    assert decoder.flags & g729a.NONFINITE and np.isnan(decoder.samples).all()
    decoder.reset()
    assert decoder.flags == 0 and not decoder.samples.any()
    pcm, samples, _ = decode_frames(decoder, sample_frames("es-male-numbers"))
    assert np.array_equal(pcm, fresh_pcm) and np.array_equal(bits(samples), bits(fresh_samples))


def test_results_are_new_arrays_the_caller_may_change(sample_frames):
    decoder = g729a.Decoder()
    out = decoder.decode(sample_frames("en-female-hello")[:10])
    samples = decoder.samples
    out[:] = 0
    samples[:] = 0
    assert decoder.samples.any()
    assert out.dtype == np.int16 and out.shape == (80,) and samples.dtype == np.float64


FRAME_ERRORS = [
    ("nine bytes", (bytes(9),), {}, ValueError, "a frame is 10 bytes, not 9"),
    ("eleven bytes", (bytes(11),), {}, ValueError, "not 11"),
    ("two frames", (bytes(20),), {}, ValueError, "not 20"),
    ("None not lost", (None,), {}, TypeError, "lost frame"),
    ("a str", ("0123456789",), {}, TypeError, "bytes-like"),
    ("an int16 array", (np.zeros(5, np.int16),), {}, TypeError, "format 'h'"),
    ("a short lost frame", (bytes(3),), {"lost": True}, ValueError, "not 3"),
    ("no frame", (), {"lost": True}, TypeError, "missing required argument 'frame'"),
    ("a third argument", (bytes(10), False, 1), {}, TypeError, "at most 2 arguments"),
    ("an unknown keyword", (bytes(10),), {"lose": True}, TypeError, "unexpected keyword argument 'lose'"),
    ("frame twice", (bytes(10),), {"frame": bytes(10)}, TypeError, "multiple values for argument 'frame'"),
    ("lost a str", (bytes(10),), {"lost": "yes"}, TypeError, "lost must be a bool, not str"),
]


@pytest.mark.parametrize("args, kwargs, error, text",
                         [case[1:] for case in FRAME_ERRORS], ids=[case[0] for case in FRAME_ERRORS])
def test_a_bad_frame_raises_and_leaves_the_stream_as_it_was(args, kwargs, error, text, sample_frames):
    frames = sample_frames("en-female-quiet")
    decoder, untouched = g729a.Decoder(), g729a.Decoder()
    decoder.decode(frames[:10])
    untouched.decode(frames[:10])
    with pytest.raises(error, match=text):
        decoder.decode(*args, **kwargs)
    assert np.array_equal(decoder.decode(frames[10:20]), untouched.decode(frames[10:20]))


PUBLIC_NAMES = {"Decoder", "decode", "read", "convert", "LSP_LOW", "LSP_HIGH", "NONFINITE",
                "FRAME_BYTES", "FRAME_SAMPLES", "SAMPLE_RATE", "MIN_RATE", "MAX_RATE"}


def test_help_shows_every_public_name_with_its_documentation():
    text = pydoc.render_doc(g729a, renderer=pydoc.plaintext)
    for name in PUBLIC_NAMES:
        assert name in text
    for name in ("decode", "read", "convert", "Decoder"):
        assert getattr(g729a, name).__doc__.strip()
    for method in ("decode", "reset", "samples", "flags"):
        assert getattr(g729a.Decoder, method).__doc__.strip()
    assert set(g729a.__all__) == PUBLIC_NAMES
    assert "rate:" in g729a.read.__doc__ and "rate:" in g729a.decode.__doc__
    assert "file object" in g729a.read.__doc__


def test_the_version_is_the_librarys():
    assert g729a.__version__.count(".") == 2
    assert all(part.isdigit() for part in g729a.__version__.split("."))
