"""G.729 Annex A speech decoding into NumPy arrays.

A G.729A stream is a sequence of 10-byte frames; each decodes to 80 samples
of speech at 8000 Hz (10 ms).

    >>> import g729a
    >>> pcm, rate = g729a.read("call.wav")               # int16 samples, 8000
    >>> x, rate = g729a.read(f, dtype=numpy.float32, rate=16000)  # open file, 16 kHz
    >>> pcm = g729a.decode(frames)                        # bytes of whole frames
    >>> x = g729a.decode(frames, dtype=numpy.float32)     # -1..1 floats
    >>> g729a.convert("call.wav", "call-pcm.wav")         # as g729a2pcm does

read() takes a path or a binary file object (an open file, io.BytesIO, a
pipe). rate= resamples on the way, as g729a-decode --rate does (libsoxr's
very high quality recipe). Decoder decodes one stream frame by frame, for
frames that arrive one at a time. Decoding releases the interpreter's lock,
so threads decoding separate streams run in parallel. Bad data raises
ValueError, file problems OSError with errno and filename; nothing is
printed.
"""

import numbers as _numbers
import os as _os
import typing as _typing
import warnings as _warnings
from typing import Any, Optional, Tuple, Union

import numpy as _numpy
import numpy.typing as _npt

from . import _g729a
from ._g729a import FRAME_BYTES, FRAME_SAMPLES, LSP_HIGH, LSP_LOW, NONFINITE, SAMPLE_RATE, Decoder

__all__ = ["Decoder", "decode", "read", "convert", "LSP_LOW", "LSP_HIGH", "NONFINITE", "FRAME_BYTES",
           "FRAME_SAMPLES", "SAMPLE_RATE", "MIN_RATE", "MAX_RATE"]
__version__: str = _g729a.LIBRARY_VERSION

Decoder.__module__ = __name__

#: The rates rate= can ask for, both included (SAMPLE_RATE is the decoder's
#: own, which needs no resampling).
MIN_RATE: int = _g729a.MIN_RATE
MAX_RATE: int = _g729a.MAX_RATE

_SAMPLE_DTYPES = ("int16", "float32", "float64")


class _BinaryFile(_typing.Protocol):
    """What read() takes as a file object: anything whose read() gives the
    rest of the file's bytes."""

    def read(self) -> bytes: ...


_BytesLike = Union[bytes, bytearray, memoryview, _npt.NDArray[_numpy.uint8]]
_SampleDType = Union[type[_numpy.int16], type[_numpy.float32], type[_numpy.float64], "_numpy.dtype[Any]", str]
_Path = Union[str, bytes, "_os.PathLike[str]", "_os.PathLike[bytes]"]
_LostFlags = Union[_typing.Sequence[bool], _npt.NDArray[_numpy.bool_]]


def _sample_dtype(dtype: _SampleDType) -> str:
    """The name of the requested sample type, which must be one of three."""
    name = _numpy.dtype(dtype).name
    if name not in _SAMPLE_DTYPES:
        raise ValueError(f"dtype must be int16, float32 or float64, not {name}")
    return name


def _output_rate(rate: Optional[int]) -> int:
    """The rate asked for (None: the decoder's own), checked."""
    if rate is None:
        return SAMPLE_RATE
    if isinstance(rate, bool) or not isinstance(rate, _numbers.Integral):
        raise TypeError(f"rate must be an integer number of samples per second, not {type(rate).__name__}")
    if not MIN_RATE <= rate <= MAX_RATE:
        raise ValueError(f"rate must be {MIN_RATE} to {MAX_RATE} samples per second, not {rate}")
    return int(rate)


def _lost_flags(lost: Optional[_LostFlags]) -> Optional[_npt.NDArray[_numpy.bool_]]:
    """lost as a bool array (None stays None); integers count as flags, other
    types are refused rather than guessed at."""
    if lost is None:
        return None
    flags = _numpy.asarray(lost)
    if flags.dtype.kind not in "biu":
        raise TypeError(f"lost must hold booleans, not {flags.dtype}")
    as_bool: _npt.NDArray[_numpy.bool_] = _numpy.require(flags != 0 if flags.dtype.kind != "b" else flags,
                                                         requirements="C")
    return as_bool


def decode(data: _BytesLike, lost: Optional[_LostFlags] = None, dtype: _SampleDType = _numpy.int16,
           rate: Optional[int] = None) -> _npt.NDArray[Any]:
    """Decodes a whole stream of 10-byte frames on a fresh decoder.

    data: bytes, bytearray, memoryview or a uint8 array holding whole frames,
      one after the other (a trailing partial frame raises ValueError).
    lost: None, or one flag per frame (a bool array or sequence); a frame
      flagged True did not arrive and is concealed, its bytes are not read.
    dtype: numpy.int16 (the decoder's 16-bit output), numpy.float32 or
      numpy.float64: the samples before rounding divided by 32768, exact in
      float64 and rounded once in float32, not clipped; an infinite or NaN
      sample (from a hostile stream) is 0.0.
    rate: None or 8000 for the decoder's own samples; MIN_RATE to MAX_RATE
      resamples them exactly as g729a-decode --rate does (libsoxr, very high
      quality, time-aligned, round(N * rate / 8000) samples for N decoded
      ones; int16 rounded and saturated without dither).

    Returns a one-dimensional array of 80 samples per frame at 8000 Hz, or
    their resampled counterpart at rate.
    """
    name = _sample_dtype(dtype)
    out_rate = _output_rate(rate)
    if isinstance(data, _numpy.ndarray):
        data = _numpy.ascontiguousarray(data)
    samples: _npt.NDArray[Any] = _g729a.decode_frames(data, _lost_flags(lost), name, out_rate)
    return samples


def _file_object_name(file: object) -> str:
    """What stands for a file object in messages: its name (an open file's
    path), else its type."""
    name = getattr(file, "name", None)
    if isinstance(name, (str, bytes)):
        return _os.fsdecode(name)
    return f"<{type(file).__name__}>"


def read(source: Union[_Path, _BinaryFile], dtype: _SampleDType = _numpy.int16,
         rate: Optional[int] = None) -> Tuple[_npt.NDArray[Any], int]:
    """Decodes a whole G.729 file: a WAV file of G.729 frames, or a raw file
    of 10-byte frames (anything that does not begin with "RIFF"), recognised
    by content as g729a-decode recognises it.

    source: a path (str, bytes or os.PathLike; "-" is a file of that name),
      or a binary file object: anything with a read() method giving bytes,
      such as an open file, io.BytesIO or a pipe's file object. It is read
      from where it stands to its end, and recognised and refused exactly as
      a file of that content would be.
    dtype: as for decode().
    rate: as for decode(): None or 8000 for the decoder's own samples,
      another rate up to MAX_RATE resampled as g729a-decode --rate does.

    Returns (samples, rate): a one-dimensional array of the samples, and
    their rate (8000 unless rate asks for another).

    Bytes after the last whole frame are not decoded; a RuntimeWarning tells
    how many. A WAV file whose format chunk plainly declares another format
    (PCM, A-law, µ-law, float, ADPCM, GSM, MPEG) raises ValueError with the
    reason g729a-decode gives; a file that cannot be opened or read raises
    OSError with errno and filename (a file object's own read() errors come
    through as they are), and a text file object TypeError. Reading a path
    and decoding run without the interpreter's lock.
    """
    name = _sample_dtype(dtype)
    out_rate = _output_rate(rate)
    if hasattr(source, "read"):
        content = source.read()
        label = _file_object_name(source)
        if isinstance(content, str):
            raise TypeError(f"{label}: read() gave text, not bytes: open the file in binary mode ('rb')")
        samples, trailing = _g729a.read_bytes(content, label, name, out_rate)
    else:
        path = _os.fspath(source)
        label = _os.fsdecode(path)
        samples, trailing = _g729a.read_file(_os.fsencode(path), path, name, out_rate)
    if trailing:
        _warnings.warn(f"{label}: the last {trailing} bytes are not a whole frame and were not decoded",
                       RuntimeWarning, stacklevel=2)
    return samples, out_rate


def convert(src: _Path, dst: _Path) -> int:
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
    src, dst = _os.fspath(src), _os.fspath(dst)
    frames: int = _g729a.convert_file(_os.fsencode(src), _os.fsencode(dst), src, dst)
    return frames
