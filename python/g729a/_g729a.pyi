# Type information for the compiled extension g729a._g729a, which the
# package g729a wraps (g729a/__init__.py carries its own annotations).
from typing import Any, Optional, Tuple, Union

import numpy
import numpy.typing

_BytesLike = Union[bytes, bytearray, memoryview, numpy.typing.NDArray[numpy.uint8]]

FRAME_BYTES: int
FRAME_SAMPLES: int
SAMPLE_RATE: int
LSP_LOW: int
LSP_HIGH: int
NONFINITE: int
LIBRARY_VERSION: str
MIN_RATE: int
MAX_RATE: int

class Decoder:
    """One stream's G.729 Annex A decoder, frame by frame."""

    def __init__(self) -> None: ...
    def decode(self, frame: Optional[_BytesLike], lost: bool = False) -> numpy.typing.NDArray[numpy.int16]:
        """The next frame's 80 samples at 8000 Hz; lost=True conceals a frame that did not arrive."""
    def reset(self) -> None:
        """Back to the start of a stream."""
    @property
    def samples(self) -> numpy.typing.NDArray[numpy.float64]:
        """The last frame's 80 samples before rounding, on the 16-bit scale."""
    @property
    def flags(self) -> int:
        """LSP_LOW | LSP_HIGH | NONFINITE of the last frame."""
    def __copy__(self) -> Decoder: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Decoder: ...

def decode_frames(
    data: _BytesLike, lost: Optional[numpy.typing.NDArray[numpy.bool_]], dtype: str, rate: int
) -> numpy.typing.NDArray[Any]:
    """Whole frames decoded on a fresh decoder at rate; see g729a.decode."""

def read_file(encoded_path: bytes, path: Union[str, bytes], dtype: str, rate: int) -> Tuple[numpy.typing.NDArray[Any], int]:
    """A file's frames decoded at rate, and the bytes after the last whole frame; see g729a.read."""

def read_bytes(data: _BytesLike, name: str, dtype: str, rate: int) -> Tuple[numpy.typing.NDArray[Any], int]:
    """The same for a file's content in memory; see g729a.read."""

def convert_file(encoded_src: bytes, encoded_dst: bytes, src: Union[str, bytes], dst: Union[str, bytes]) -> int:
    """g729a2pcm's conversion; see g729a.convert."""
