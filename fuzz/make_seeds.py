#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the shipped samples and
crafted headers. Run it again after changing a seed; the files it writes are
the ones kept in the repository."""
import pathlib
import struct

FUZZ = pathlib.Path(__file__).resolve().parent
SAMPLES = FUZZ.parent / "samples"
NAMES = ["en-female-hello", "en-female-quiet", "en-male-weather", "es-male-numbers"]
FRAMES = 8


def sample_frames(name, count, skip=0):
    data = (SAMPLES / f"{name}.g729a.wav").read_bytes()
    start = 44 + 10 * skip
    return [data[start + 10 * i:start + 10 * i + 10] for i in range(count)]


def decoder_seeds():
    seeds = {}
    for name in NAMES:
        # Intact frames from the start and from the middle of the sample.
        seeds[f"{name}-intact"] = b"".join(b"\x00" + f for f in sample_frames(name, FRAMES))
        seeds[f"{name}-middle"] = b"".join(b"\x00" + f for f in sample_frames(name, FRAMES, 100))
    # Lost frames among intact ones, and a run of them long enough to fade out.
    frames = sample_frames(NAMES[0], 12)
    seeds["hello-every-third-lost"] = b"".join(bytes([i % 3 == 2]) + f for i, f in enumerate(frames))
    seeds["hello-then-lost-run"] = b"".join(b"\x00" + f for f in frames[:4]) + (b"\x01" + bytes(10)) * 10
    seeds["zeros"] = (b"\x00" + bytes(10)) * 4
    seeds["ones"] = (b"\x00" + b"\xff" * 10) * 4
    return seeds


def chunk(tag, payload, size=None):
    size = len(payload) if size is None else size
    pad = b"\x00" if len(payload) % 2 else b""
    return tag + struct.pack("<I", size) + payload + pad


def riff(form, chunks, size=None):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body


def wav_source_seeds():
    fmt16 = struct.pack("<HHIIHH", 0x83, 1, 8000, 1000, 10, 0)
    fmt18 = fmt16 + b"\x00\x00"
    frames = b"".join(sample_frames(NAMES[0], 3))
    seeds = {}
    # Each sample's own header and first frames; its data size then
    # announces more than the file holds.
    for name in NAMES:
        data = (SAMPLES / f"{name}.g729a.wav").read_bytes()
        seeds[f"{name}-head"] = data[:44 + 30]
    seeds["canonical"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames)])
    seeds["fmt18-fact"] = riff(b"WAVE", [chunk(b"fmt ", fmt18), chunk(b"fact", struct.pack("<I", 240)),
                                         chunk(b"data", frames)])
    seeds["fmt18-46-byte-header"] = riff(b"WAVE", [chunk(b"fmt ", fmt18), chunk(b"data", frames)])
    seeds["list-after-data"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames),
                                              chunk(b"LIST", b"INFOISFT\x04\x00\x00\x00abc\x00")])
    seeds["odd-list-before-data"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"LIST", b"INFOx"),
                                                   chunk(b"data", frames)])
    seeds["odd-data-size"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames + b"\x07"),
                                            chunk(b"LIST", b"INFO")])
    seeds["data-size-ffffffff"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames, 0xFFFFFFFF)])
    seeds["list-size-ffffffff"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"LIST", b"INFO", 0xFFFFFFFF),
                                                 chunk(b"data", frames)])
    seeds["riff-size-ffffffff"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames)], 0xFFFFFFFF)
    seeds["riff-size-0"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames)], 0)
    seeds["riff-size-36"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames)], 36)
    seeds["data-size-0"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"data", frames, 0)])
    seeds["no-data-chunk"] = riff(b"WAVE", [chunk(b"fmt ", fmt16), chunk(b"LIST", b"INFO")]) + frames
    seeds["not-wave"] = riff(b"AVI ", [chunk(b"data", frames)])
    seeds["rifx"] = b"RIFX" + seeds["canonical"][4:]
    seeds["lower-case-riff"] = b"riff" + seeds["canonical"][4:]
    seeds["short-3"] = b"RIF"
    seeds["short-6"] = b"RIFF\x24\x00"
    seeds["short-11"] = seeds["canonical"][:11]
    seeds["short-43"] = seeds["canonical"][:43]
    seeds["header-only-44"] = seeds["canonical"][:44]
    # Format chunks that declare other audio, and an extensible one.
    pcm16 = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
    mulaw = struct.pack("<HHIIHH", 7, 1, 8000, 8000, 1, 8)
    guid_pcm = bytes.fromhex("0100000000001000800000aa00389b71")
    extensible = struct.pack("<HHIIHHHHI", 0xFFFE, 2, 48000, 288000, 6, 24, 22, 24, 3) + guid_pcm
    seeds["fmt-pcm16"] = riff(b"WAVE", [chunk(b"fmt ", pcm16), chunk(b"data", frames)])
    seeds["fmt-mulaw"] = riff(b"WAVE", [chunk(b"fmt ", mulaw), chunk(b"data", frames)])
    seeds["fmt-extensible-pcm24"] = riff(b"WAVE", [chunk(b"fmt ", extensible), chunk(b"data", frames)])
    return seeds


def rtp(seq, ts, payload, ssrc=0x11223344, pt=18, first=0x80):
    return struct.pack(">BBHII", first, pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload


def ipv4_udp(payload, src=b"\x0a\x00\x00\x01", dst=b"\x0a\x00\x00\x02", fragment=0, protocol=17):
    udp = struct.pack(">HHHH", 40000, 50000, 8 + len(payload), 0) + payload
    return struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, fragment, 64, protocol, 0, src, dst) + udp


def ipv6_udp(payload):
    udp = struct.pack(">HHHH", 40000, 50000, 8 + len(payload), 0) + payload
    return struct.pack(">IHBB16s16s", 0x60000000, len(udp), 17, 64, b"\x20\x01\x0d\xb8" + bytes(11) + b"\x01",
                       b"\x20\x01\x0d\xb8" + bytes(11) + b"\x02") + udp


def ethernet(ip, vlan_tags=0):
    v6 = ip[0] >> 4 == 6
    tags = b"".join(struct.pack(">HH", 0x8100, 100 + i) for i in range(vlan_tags))
    return b"\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01" + tags + struct.pack(">H", 0x86DD if v6 else 0x0800) + ip


def pcap(link, packets, nano=False):
    out = struct.pack("<IHHiIII", 0xA1B23C4D if nano else 0xA1B2C3D4, 2, 4, 0, 0, 262144, link)
    for i, data in enumerate(packets):
        out += struct.pack("<IIII", 1700000000 + i // 50, (i % 50) * 20000, len(data), len(data)) + data
    return out


def pcapng(link, packets):
    def block(kind, body):
        body += bytes(-len(body) % 4)
        return struct.pack("<II", kind, 12 + len(body)) + body + struct.pack("<I", 12 + len(body))
    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    out += block(1, struct.pack("<HHI", link, 0, 262144) + struct.pack("<HHB3xI", 9, 1, 9, 0))
    for i, data in enumerate(packets):
        t = 1700000000 * 10**9 + i * 20 * 10**6
        out += block(6, struct.pack("<IIIII", 0, t >> 32, t & 0xFFFFFFFF, len(data), len(data)) + data)
    return out


def capture_seeds():
    frames = sample_frames(NAMES[0], 24)
    two = [frames[i] + frames[i + 1] for i in range(0, 24, 2)]
    stream = [rtp(65530 + i, 0xFFFFFD00 + 160 * i, p) for i, p in enumerate(two)]
    seeds = {}
    seeds["pcap-ethernet-clean"] = pcap(1, [ethernet(ipv4_udp(p)) for p in stream])
    shuffled = stream[:3] + stream[4:6] + [stream[3], stream[6], stream[6]] + stream[8:]
    seeds["pcap-loss-reorder-duplicate"] = pcap(1, [ethernet(ipv4_udp(p)) for p in shuffled])
    with_sid = stream[:4] + [rtp(65534, 0xFFFFFD00 + 640, frames[8] + b"\x12\x34"), rtp(65535, 0xFFFFFD00 + 720, b"\x12\x34"),
                             rtp(0, 0xFFFFFD00 + 4000, two[5]), rtp(1, 0xFFFFFD00 + 4160, b"\x00" * 4, pt=101),
                             rtp(2, 0xFFFFFD00 + 4400, two[6])]
    seeds["pcapng-vlan-sid-events"] = pcapng(1, [ethernet(ipv4_udp(p), 1) for p in with_sid])
    seeds["pcapng-sll2-ipv6"] = pcapng(276, [struct.pack(">HHIHBB8s", 0x86DD, 0, 3, 1, 0, 6, bytes(8)) + ipv6_udp(p)
                                             for p in stream[:6]])
    seeds["pcap-sll-two-ssrcs"] = pcap(113, [struct.pack(">HHH8sH", 0, 1, 6, bytes(8), 0x0800) +
                                             ipv4_udp(rtp(i, 160 * i, two[i % 12], ssrc=1 + i % 2)) for i in range(10)])
    seeds["pcap-loopback-raw-nano"] = pcap(0, [struct.pack("<I", 2) + ipv4_udp(p) for p in stream[:4]], nano=True)
    seeds["pcap-raw-csrc-extension-padding"] = pcap(101, [
        ipv4_udp(struct.pack(">BBHII", 0xB2, 18, 7, 800, 9) + b"\x00\x00\x00\x01\x00\x00\x00\x02" +
                 struct.pack(">HH", 0xBEDE, 1) + b"\x10\x20\x30\x40" + two[0] + b"\x00\x00\x03"),
        ipv4_udp(two[1], fragment=0x2000), ipv4_udp(two[2], protocol=6), ipv4_udp(b"INVITE sip:a@b SIP/2.0")])
    seeds["pcap-long-gap"] = pcap(1, [ethernet(ipv4_udp(rtp(1, 0, two[0]))), ethernet(ipv4_udp(rtp(2, 300000, two[1])))])
    # A SIP call whose answer announces the stream's destination, with a
    # dynamic payload type; the SIP travels on the same addresses.
    def sip(first, body=b""):
        return (first + b"\r\nCall-ID: c1@h\r\nFrom: <sip:+3491@h>;tag=a\r\nTo: <sip:+3492@h>\r\nCSeq: 1 INVITE\r\n" +
                (b"Content-Type: application/sdp\r\n" if body else b"") +
                b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    def sdp(address, port):
        return (b"v=0\r\no=- 1 1 IN IP4 " + address + b"\r\ns=-\r\nc=IN IP4 " + address + b"\r\nt=0 0\r\n"
                b"m=audio " + port + b" RTP/AVP 97\r\na=rtpmap:97 G729/8000\r\n")
    signalling = [sip(b"INVITE sip:+3492@h SIP/2.0", sdp(b"10.0.0.1", b"40000")),
                  sip(b"SIP/2.0 200 OK", sdp(b"10.0.0.2", b"50000"))]
    seeds["pcap-sip-call"] = pcap(1, [ethernet(ipv4_udp(m)) for m in signalling] +
                                  [ethernet(ipv4_udp(rtp(i, 160 * i, two[i], pt=97))) for i in range(6)])
    timeline = b"".join(struct.pack(">HhBBH", seq, 20, 0, 20, 0x5A5A) for seq in (1, 2, 4, 3, 3, 6, 5, 9000, 7))
    seeds["timeline-records"] = timeline
    return seeds


def sip_seeds():
    sdp = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           b"m=audio 4000 RTP/AVP 97 18\r\na=rtpmap:97 G729/8000\r\na=sendrecv\r\n")
    def message(first, method, body=b"", compact=False):
        names = (b"i", b"f", b"t", b"l") if compact else (b"Call-ID", b"From", b"To", b"Content-Length")
        return (first + b"\r\n" + names[0] + b": c1@h\r\n" + names[1] + b": \"A\" <sip:+3491@h>;tag=a\r\n" +
                names[2] + b": <sip:+3492@h>;tag=b\r\nCSeq: 1 " + method + b"\r\n" +
                (b"Content-Type: application/sdp\r\n" if body else b"") + names[3] + b": " +
                str(len(body)).encode() + b"\r\n\r\n" + body)
    invite = message(b"INVITE sip:+3492@h SIP/2.0", b"INVITE", sdp)
    ok = message(b"SIP/2.0 200 OK", b"INVITE", sdp.replace(b"4000", b"6000"), compact=True)
    bye = message(b"BYE sip:+3492@h SIP/2.0", b"BYE")

    def packet(ip, step=1):
        return struct.pack(">HB", len(ip), step) + ip

    def ipv4_tcp(payload, seq, flags=0x18):
        tcp = struct.pack(">HHIIBBHHH", 5060, 5060, seq, 1, 0x50, flags, 65535, 0, 0) + payload
        return struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 2, 0, 64, 6, 0,
                           b"\x7f\x00\x00\x01", b"\x7f\x00\x00\x02") + tcp

    udp = ipv4_udp(invite, src=b"\x7f\x00\x00\x01", dst=b"\x7f\x00\x00\x02")
    whole = udp[20:]
    first = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + 256, 9, 0x2000, 64, 17, 0, udp[12:16], udp[16:20]) + whole[:256]
    rest = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(whole) - 256, 9, 256 // 8, 64, 17, 0, udp[12:16],
                       udp[16:20]) + whole[256:]
    seeds = {}
    seeds["message-invite"] = invite
    seeds["message-compact-200"] = ok
    seeds["sdp"] = sdp
    seeds["packets-udp-call"] = b"".join(packet(ipv4_udp(m)) for m in (invite, ok, bye))
    seeds["packets-ipv4-fragments"] = packet(rest) + packet(first)
    seeds["packets-tcp-split"] = (packet(ipv4_tcp(b"", 0, 0x02)) + packet(ipv4_tcp(invite[:100], 1)) +
                                  packet(ipv4_tcp(invite[100:] + bye, 101)))
    return seeds


def write(directory, seeds):
    directory.mkdir(parents=True, exist_ok=True)
    for old in directory.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


write(FUZZ / "corpus" / "decoder", decoder_seeds())
write(FUZZ / "corpus" / "wav_source", wav_source_seeds())
write(FUZZ / "corpus" / "capture", capture_seeds())
write(FUZZ / "corpus" / "sip", sip_seeds())
