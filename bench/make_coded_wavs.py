"""Writes FILES canonical coded WAV files of FRAMES frames each under OUT,
the shipped samples' frames repeated from a different place in each, for
the benchmarks of many files. With --nested, the files are spread over
nested folders as call archives keep them (YEAR/MONTH/DAY/agentN/).

Usage: make_coded_wavs.py OUT FILES FRAMES SAMPLES_DIR [--nested]
"""
import glob
import os
import struct
import sys


def folder_of(i, nested):
    if not nested:
        return ''
    return os.path.join('2024', f'{1 + i % 3:02d}', f'{1 + i // 3 % 5:02d}', f'agent{i % 4}')


def main():
    out, files, frames, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    nested = '--nested' in sys.argv[5:]
    stream = b''.join(open(p, 'rb').read()[44:] for p in sorted(glob.glob(samples + '/*.g729a.wav')))
    stream = stream[:len(stream) // 10 * 10]
    os.makedirs(out)
    for i in range(files):
        start = (i * 730 % (len(stream) // 10)) * 10
        body = (stream[start:] + stream * (frames * 10 // len(stream) + 2))[:frames * 10]
        folder = os.path.join(out, folder_of(i, nested))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f'call-{i:04d}.wav'), 'wb') as f:
            f.write(b'RIFF' + struct.pack('<I', 36 + len(body)) + b'WAVEfmt ' +
                    struct.pack('<IHHIIHH', 16, 0x83, 1, 8000, 1000, 10, 0) +
                    b'data' + struct.pack('<I', len(body)) + body)


main()
