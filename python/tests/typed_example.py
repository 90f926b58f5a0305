"""A caller written with full annotations, for mypy --strict against the
package's types: a file object, resampling, the frame-by-frame decoder."""

import io
import sys

import numpy as np
import numpy.typing as npt

import g729a


def samples_for_recogniser(wav: bytes) -> npt.NDArray[np.float32]:
    samples, rate = g729a.read(io.BytesIO(wav), dtype=np.float32, rate=16000)
    assert rate == 16000
    return samples.astype(np.float32)


def frame_by_frame(frames: bytes) -> npt.NDArray[np.int16]:
    decoder = g729a.Decoder()
    parts = [decoder.decode(frames[i:i + 10]) for i in range(0, len(frames) - 9, 10)]
    parts.append(decoder.decode(None, lost=True))
    return np.concatenate(parts)


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        content = f.read()
    print(len(samples_for_recogniser(content)), g729a.decode(content[44:44 + 100], rate=None).size,
          frame_by_frame(content[60:260]).size)
