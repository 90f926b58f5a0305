#!/usr/bin/env bash
# Calls with and without their SIP signalling: `g729a-decode --stereo -d OUT`
# over a capture of $CALLS two-sided calls, and over the same capture with
# an INVITE, 200 OK (each with a session description), ACK and BYE per call
# (the same bytes of RTP); repetitions interleaved, medians, and the ratio,
# which is to stay within 1.1.
# Usage: bench/sip_calls.sh [build-dir]   (a Release build with g729a-decode)
# CALLS (default 30), FRAMES per side (default 12000, 2 min), RUNS (5) and
# JOBS (-j; default all processors).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# median, measure
source "$repo/bench/measure.sh"
build=${1:-$repo/build/bench}
decode=$build/g729a-decode
calls=${CALLS:-30}
frames=${FRAMES:-12000}
runs=${RUNS:-5}
jobs=(${JOBS:+-j "$JOBS"})
[ -x "$decode" ] || { echo "build $decode first" >&2; exit 1; }

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# Call k: caller 127.0.1.k:4000, callee 127.0.2.k:6000, SIP on 5060 between
# the same addresses; both sides two frames a packet every 20 ms.
python3 - "$work" "$calls" "$frames" "$repo/samples" <<'PY'
import glob, heapq, struct, sys
work, calls, frames, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
coded = b''.join(open(p, 'rb').read()[44:] for p in sorted(glob.glob(samples + '/*.g729a.wav')))
coded = coded[:len(coded) // 10 * 10]
total = len(coded) // 10

def frame(src, dst, sport, dport, payload):
    udp = struct.pack('>HHHH', sport, dport, 8 + len(payload), 0) + payload
    ip = struct.pack('>BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, src, dst) + udp
    return b'\x02' * 6 + b'\x04' * 6 + b'\x08\x00' + ip

def sdp(address, port):
    return ('v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\nm=audio %d RTP/AVP 18\r\n'
            'a=rtpmap:18 G729/8000\r\n' % (address, address, port)).encode()

def sip(first, call, method, cseq, body=b''):
    head = ('%s\r\nVia: SIP/2.0/UDP x;branch=z9hG4bK%d\r\nFrom: <sip:+3491000%04d@a>;tag=a%d\r\n'
            'To: <sip:+3492000%04d@b>;tag=b%d\r\nCall-ID: call-%d@bench\r\nCSeq: %d %s\r\n'
            % (first, cseq, call, call, call, call, call, cseq, method))
    if body:
        head += 'Content-Type: application/sdp\r\n'
    return (head + 'Content-Length: %d\r\n\r\n' % len(body)).encode() + body

def packets(call, with_sip):
    caller, callee = bytes([127, 0, 1, call]), bytes([127, 0, 2, call])
    t0 = 100000 * 2 * call
    if with_sip:
        yield (t0, 0, frame(caller, callee, 5060, 5060, sip('INVITE sip:b SIP/2.0', call, 'INVITE', 1,
                                                        sdp('127.0.1.%d' % call, 4000))))
        yield (t0 + 10000, 0, frame(callee, caller, 5060, 5060, sip('SIP/2.0 200 OK', call, 'INVITE', 1,
                                                                sdp('127.0.2.%d' % call, 6000))))
        yield (t0 + 11000, 0, frame(caller, callee, 5060, 5060, sip('ACK sip:b SIP/2.0', call, 'ACK', 1)))
        yield (t0 + 20000 + frames * 10000 + 40000, 0,
               frame(caller, callee, 5060, 5060, sip('BYE sip:b SIP/2.0', call, 'BYE', 2)))
    for side in (0, 1):
        src, dst = (caller, callee) if side == 0 else (callee, caller)
        sport, dport = (4000, 6000) if side == 0 else (6000, 4000)
        start = ((2 * call + side) * 997) % total
        for p in range(frames // 2):
            at = (start + 2 * p) % (total - 1)
            rtp = struct.pack('>BBHII', 0x80, 18, p & 0xFFFF, 160 * p, 0x1000 + 2 * call + side) + coded[at * 10:at * 10 + 20]
            yield (t0 + 20000 + 20000 * p + 1000 * side, 1, frame(src, dst, sport, dport, rtp))

for name, with_sip in (('plain', False), ('sip', True)):
    with open('%s/%s.pcap' % (work, name), 'wb') as f:
        f.write(struct.pack('<IHHiIII', 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for t, _, data in heapq.merge(*(packets(c, with_sip) for c in range(calls))):
            f.write(struct.pack('<IIII', 1700000000 + t // 1000000, t % 1000000, len(data), len(data)) + data)
PY

run_plain() { rm -rf "$work/out-plain"; measure "$decode" -q "${jobs[@]}" --stereo -d "$work/out-plain" "$work/plain.pcap"; }
run_sip() { rm -rf "$work/out-sip"; measure "$decode" -q "${jobs[@]}" --stereo -d "$work/out-sip" "$work/sip.pcap"; }

: >"$work/plain.txt"
: >"$work/sip.txt"
# Each repetition swaps the order, so that neither always runs while the
# other's outputs are still being written back.
for i in $(seq "$runs"); do
    if [ $((i % 2)) = 1 ]; then
        run_plain >>"$work/plain.txt"
        run_sip >>"$work/sip.txt"
    else
        run_sip >>"$work/sip.txt"
        run_plain >>"$work/plain.txt"
    fi
done
plain_files=$(find "$work/out-plain" -type f | wc -l)
sip_files=$(find "$work/out-sip" -type f | wc -l)
plain_wall=$(cut -d' ' -f1 "$work/plain.txt" | median)
sip_wall=$(cut -d' ' -f1 "$work/sip.txt" | median)
printf '%d calls of 2 x %d frames, --stereo %s, median of %d interleaved runs\n' "$calls" "$frames" "${jobs[*]:-}" "$runs"
printf '%-36s %10s %8s\n' capture wall_s files
printf '%-36s %10.3f %8d\n' "RTP only (streams paired)" "$plain_wall" "$plain_files"
printf '%-36s %10.3f %8d\n' "RTP and SIP (calls)" "$sip_wall" "$sip_files"
awk -v s="$sip_wall" -v p="$plain_wall" 'BEGIN { printf "with SIP / without: %.3f\n", s / p }'
