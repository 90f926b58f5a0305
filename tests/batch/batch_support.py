"""What the batch tests share: their command line, sox, which reads the
outputs for them, a pseudo-terminal on which a command's progress line
appears, and a writer of small captures."""

import argparse
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import unittest

SOX_INSTALL_HINT = "run tools/install-deps all (or apt-get install sox) first"


def require_sox():
    """Stops a test class that reads its outputs with sox where sox is missing."""
    if shutil.which("sox") is None:
        raise RuntimeError("sox is not installed, so the outputs cannot be checked: " + SOX_INSTALL_HINT)


def sox_info(path, option):
    """What `sox --info OPTION PATH` says, or an assertion failure with its error."""
    run = subprocess.run(["sox", "--info", option, path], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise AssertionError(f"sox --info {option} {path} failed: {run.stderr.strip()}")
    return run.stdout.strip()


def read_terminal(argv, timeout=None, **popen):
    """Starts argv (subprocess.Popen with the keyword arguments popen) with
    standard error on a pseudo-terminal and reads what it writes there until
    the terminal's other side closes, or, given a timeout, until nothing has
    come for that many seconds. Returns the process, still to be waited for,
    and the bytes read."""
    primary, secondary = pty.openpty()
    child = subprocess.Popen(argv, stderr=secondary, **popen)
    os.close(secondary)
    text = b""
    while True:
        if timeout is not None:
            ready, _, _ = select.select([primary], [], [], timeout)
            if not ready:
                break
        try:
            chunk = os.read(primary, 4096)
        except OSError:  # the terminal's other side has closed
            break
        if not chunk:
            break
        text += chunk
    os.close(primary)
    return child, text


def write_capture(path, streams):
    """A pcap file of raw IPv4 packets: for each stream (ssrc, source, port,
    destination, port, first capture time in seconds, frames[, payload
    type, 18 unless given]), its frames two to an RTP packet, one packet
    every 20 ms, in capture order."""
    records = []
    for ssrc, src, sport, dst, dport, start, frames, *payload_type in streams:
        pt = payload_type[0] if payload_type else 18
        for n, at in enumerate(range(0, len(frames), 20)):
            rtp = struct.pack("!BBHII", 0x80, pt, n & 0xFFFF, 160 * n, ssrc) + frames[at:at + 20]
            udp = struct.pack("!HHHH", sport, dport, 8 + len(rtp), 0) + rtp
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                             bytes(map(int, src.split("."))), bytes(map(int, dst.split(".")))) + udp
            records.append((round((start + 0.02 * n) * 1e6), ip))
    records.sort(key=lambda record: record[0])
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
        for micros, ip in records:
            f.write(struct.pack("<IIII", micros // 10**6, micros % 10**6, len(ip), len(ip)) + ip)


def main(module, sanitized_flag=False):
    """Runs the tests of module (a test script's own) with --command and
    --repo (and --sanitized when asked for) parsed into module.ARGS; other
    arguments go to unittest."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--command", required=True)
    parser.add_argument("--repo", required=True)
    if sanitized_flag:
        parser.add_argument("--sanitized", action="store_true", help="the command is a sanitizer build")
    module.ARGS, rest = parser.parse_known_args()
    unittest.main(module=module, argv=[sys.argv[0], *rest], verbosity=2)
