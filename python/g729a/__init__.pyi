# Type information for the package g729a (its Python part and the compiled
# extension g729a._g729a).
import os
from typing import Any, Optional, Sequence, Tuple, Union

import numpy
import numpy.typing

_BytesLike = Union[bytes, bytearray, memoryview, numpy.typing.NDArray[numpy.uint8]]
_SampleDType = Union[type[numpy.int16], type[numpy.float32], type[numpy.float64], numpy.dtype[Any], str, None]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

__version__: str
#: Bytes of one coded frame.
FRAME_BYTES: int
#: Samples one frame decodes to.
FRAME_SAMPLES: int
#: Samples per second of every decoded stream.
SAMPLE_RATE: int
LSP_LOW: int
LSP_HIGH: int
NONFINITE: int

class Decoder:
    """One stream's G.729 Annex A decoder, frame by frame."""

    def __init__(self) -> None: ...
    def decode(self, frame: Optional[_BytesLike], lost: bool = False) -> numpy.typing.NDArray[numpy.int16]:
        """The next frame's 80 samples; lost=True conceals a frame that did not arrive."""
    def reset(self) -> None:
        """Back to the start of a stream."""
    @property
    def samples(self) -> numpy.typing.NDArray[numpy.float64]:
        """The last frame's 80 samples before rounding, on the 16-bit scale."""
    @property
    def flags(self) -> int:
        """LSP_LOW | LSP_HIGH | NONFINITE of the last frame."""
    def __copy__(self) -> "Decoder": ...
    def __deepcopy__(self, memo: dict[int, Any]) -> "Decoder": ...

def decode(
    data: _BytesLike,
    lost: Optional[Union[Sequence[bool], numpy.typing.NDArray[numpy.bool_]]] = None,
    dtype: _SampleDType = numpy.int16,
) -> numpy.typing.NDArray[Any]:
    """A whole stream of 10-byte frames as one array of samples at 8000 Hz."""

def read(path: _Path, dtype: _SampleDType = numpy.int16, force: bool = False) -> Tuple[numpy.typing.NDArray[Any], int]:
    """The samples and rate of a G.729 WAV or raw frame file."""

def convert(src: _Path, dst: _Path) -> int:
    """Converts as g729a2pcm does, atomically; returns the frames converted."""
