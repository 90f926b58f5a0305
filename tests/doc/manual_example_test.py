"""Runs the example program of g729a(3), built from the page, on the frames
of a sample: channel 0 receives every frame, so it must be the command's
decoding sample for sample; channel 1 loses packets, so it differs from an
uninterrupted decoding of its frames but is not silent; channel 2's span of
silence suppression (ticks 50 to 99) is digital silence, with speech again
after it."""
import array
import subprocess
import sys
import tempfile
from pathlib import Path

example, command, sample = sys.argv[1:]
wav = Path(sample).read_bytes()
assert wav[36:40] == b"data", "the sample's data chunk starts at 36"
frames = wav[44:44 + int.from_bytes(wav[40:44], "little")]
count = len(frames) // 10

with tempfile.TemporaryDirectory() as folder:
    reference = Path(folder) / "reference.wav"
    subprocess.run([command, sample, str(reference)], check=True, stdout=subprocess.DEVNULL)
    expected = array.array("h", reference.read_bytes()[44:])

run = subprocess.run([example], input=frames, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
assert run.returncode == 0, f"the example exited with {run.returncode}: {run.stderr!r}"
assert run.stderr == b"", run.stderr
samples = array.array("h", run.stdout)
assert len(samples) == 3 * 80 * count, f"{len(samples)} samples for {count} frames on 3 channels"
channels = [samples[c::3] for c in range(3)]

assert channels[0] == expected, "channel 0 is not the command's decoding of the frames"
assert channels[1] != expected and any(channels[1]), "channel 1 lost nothing, or is silent"
assert not any(channels[2][80 * 50:80 * 100]), "channel 2 is not silent while its sender is quiet"
assert any(channels[2][80 * 100:]), "channel 2 does not speak again after the quiet span"
print(f"g729a(3) example: {count} ticks on 3 channels as expected")
