"""G.729 Annex A speech decoding into NumPy arrays.

A G.729A stream is a sequence of 10-byte frames; each decodes to 80 samples
of speech at 8000 Hz (10 ms).

    >>> import g729a
    >>> pcm, rate = g729a.read("call.wav")               # int16 samples, 8000
    >>> pcm = g729a.decode(frames)                        # bytes of whole frames
    >>> x = g729a.decode(frames, dtype=numpy.float32)     # -1..1 floats
    >>> g729a.convert("call.wav", "call-pcm.wav")         # as g729a2pcm does

Decoder decodes one stream frame by frame, for frames that arrive one at a
time. Decoding releases the interpreter's lock, so threads decoding separate
streams run in parallel. Bad data raises ValueError, file problems OSError
with errno and filename; nothing is printed. Ctrl-C (any signal whose
handler raises) ends decode, read and convert within a tenth of a second
with its exception; convert then leaves the destination as it was.
"""

import os as _os
import warnings as _warnings

import numpy as _numpy

from . import _g729a
from ._g729a import FRAME_BYTES, FRAME_SAMPLES, LSP_HIGH, LSP_LOW, NONFINITE, SAMPLE_RATE, Decoder

__all__ = ["Decoder", "decode", "read", "convert", "LSP_LOW", "LSP_HIGH", "NONFINITE", "FRAME_BYTES",
           "FRAME_SAMPLES", "SAMPLE_RATE"]
__version__ = _g729a.LIBRARY_VERSION

Decoder.__module__ = __name__

_SAMPLE_DTYPES = ("int16", "float32", "float64")


def _sample_dtype(dtype):
    """The name of the requested sample type, which must be one of three;
    None is the default, int16."""
    if dtype is None:
        return "int16"
    name = _numpy.dtype(dtype).name
    if name not in _SAMPLE_DTYPES:
        raise ValueError(f"dtype must be int16, float32 or float64, not {name}")
    return name


def _system_path(path):
    """path as given (for messages) and as the system takes it; a path with
    an embedded NUL raises ValueError, as open() does, since the system would
    cut it there and name another file."""
    path = _os.fspath(path)
    encoded = _os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return path, encoded


def _lost_flags(lost):
    """lost as a bool array (None stays None); integers count as flags, other
    types are refused rather than guessed at."""
    if lost is None:
        return None
    flags = _numpy.asarray(lost)
    if flags.dtype.kind not in "biu":
        raise TypeError(f"lost must hold booleans, not {flags.dtype}")
    return _numpy.require(flags != 0 if flags.dtype.kind != "b" else flags, requirements="C")


def decode(data, lost=None, dtype=_numpy.int16):
    """Decodes a whole stream of 10-byte frames on a fresh decoder.

    data: bytes, bytearray, memoryview or a uint8 array holding whole frames,
      one after the other (a trailing partial frame raises ValueError).
    lost: None, or one flag per frame (a bool array or sequence); a frame
      flagged True did not arrive and is concealed, its bytes are not read.
    dtype: numpy.int16 (the decoder's 16-bit output, also for None), numpy.float32 or
      numpy.float64: the samples before rounding divided by 32768, exact in
      float64 and rounded once in float32, not clipped; an infinite or NaN
      sample (from a hostile stream), and in float32 one past the largest
      float, is 0.0.

    Returns a one-dimensional array of 80 samples per frame at 8000 Hz.
    """
    name = _sample_dtype(dtype)
    if isinstance(data, _numpy.ndarray):
        data = _numpy.ascontiguousarray(data)
    return _g729a.decode_frames(data, _lost_flags(lost), name)


def read(path, dtype=_numpy.int16, force=False):
    """Decodes a whole G.729 file: a WAV file of G.729 frames, or a raw file
    of 10-byte frames (anything that does not begin with "RIFF"), recognised
    by content as g729a-decode recognises it.

    path: a path (str, bytes or os.PathLike); "-" is a file of that name.
    dtype: as for decode().
    force: decode frames that do not look like G.729 too (see below).

    Returns (samples, rate): a one-dimensional array of 80 samples per frame,
    and the rate, 8000.

    Bytes after the last whole frame are not decoded, and a WAV file whose
    data chunk declares more frames than it holds is decoded as far as it
    goes; a RuntimeWarning tells of each. ValueError, with the reason
    g729a-decode gives, is raised for a WAV file whose format chunk plainly
    declares another format (PCM, A-law, µ-law, float, ADPCM, GSM, MPEG), a
    file named .wav that does not begin with "RIFF", a file without a whole
    frame, and, unless force is true, frames of which a quarter or more of
    the first 200 (all-zero frames aside) fail the parity check every G.729
    frame carries, as random data, PCM or another codec do. A file that
    cannot be opened or read raises OSError with errno and filename. Reading
    and decoding run without the interpreter's lock.
    """
    name = _sample_dtype(dtype)
    path, encoded = _system_path(path)
    samples, warnings = _g729a.read_file(encoded, path, name, bool(force))
    for warning in warnings:
        _warnings.warn(f"{path}: {warning}", RuntimeWarning, stacklevel=2)
    return samples, SAMPLE_RATE


def convert(src, dst):
    """Converts the G.729A WAV file src into a 16-bit PCM WAV file dst, as
    g729a2pcm does: it accepts exactly the sources g729a2pcm accepts and
    writes the same bytes. A regular destination is written to a temporary
    file beside it and renamed over it when complete, so it appears whole or
    not at all; after a failure it is as it was.

    src, dst: paths (str, bytes or os.PathLike).

    Returns the number of frames converted (80 samples each, 10 ms).

    Raises OSError (FileNotFoundError, PermissionError, ...) with errno and
    the path concerned when a file cannot be opened, read or written,
    shutil.SameFileError (an OSError) when dst is src itself, and ValueError
    when src is not a G.729 WAV file. Each carries g729a2pcm's exit code and
    message as the attributes exit_status and command_message. The call
    runs without the interpreter's lock.
    """
    (src, encoded_src), (dst, encoded_dst) = _system_path(src), _system_path(dst)
    return _g729a.convert_file(encoded_src, encoded_dst, src, dst)
