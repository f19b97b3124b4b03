#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target (corpus/<target>/): well-formed replies, split
arrivals and the classic damages, in each target's input layout (see fuzz_input.h)."""
import binascii
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def frame(status=0, payload=b"", code=0x0301, length=None):
    data = struct.pack("<H", status) + payload
    n = len(data) if length is None else length
    head = b"\xef\x02" + struct.pack("<IIHHBH", 0, 0, 0, code, 1, n)
    body = head + data
    return body + struct.pack("<H", binascii.crc_hqx(body, 0))


def bad_crc(f):
    return f[:-1] + bytes([f[-1] ^ 0xFF])


def arrivals(*parts):
    """(gap in 100 us, bytes) pairs."""
    out = b""
    for gap, chunk in parts:
        while len(chunk) > 255:
            out += struct.pack("<HB", gap, 255) + chunk[:255]
            chunk, gap = chunk[255:], 0
        out += struct.pack("<HB", gap, len(chunk)) + chunk
    return out


def write(target, seeds):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


big = frame(0, bytes(range(256)) * 4)
write("frame_check", {
    "status_frame": frame(),
    "payload": frame(7, b"\x01\x02\x03\x04"),
    "bad_crc": bad_crc(frame()),
    "long_length": frame(length=0xFFFF),
    "no_marker": b"\x00\x00" + frame()[2:],
    "trailing": frame() + b"\xef\x02\x00",
})

BAUD_115200 = 3
reply_read = struct.pack("<BHH", BAUD_115200 << 1, 2000, 10269)
block_read = lambda n: struct.pack("<BH", (BAUD_115200 << 1) | 1, n)
write("serial_read", {
    "whole": reply_read + arrivals((0, frame())),
    "split_header": reply_read + arrivals((0, big[:9]), (50, big[9:])),
    "split_rest": reply_read + arrivals((0, big[:40]), (30, big[40:])),
    "oversize_length": reply_read + arrivals((0, frame(length=10240))),
    "two_frames": reply_read + arrivals((0, frame() + frame(3))),
    "small_capacity": struct.pack("<BHH", BAUD_115200 << 1, 2000, 30) + arrivals((0, big)),
    "block": block_read(600) + arrivals((0, bytes(300)), (100, bytes(300))),
    "block_short": block_read(600) + arrivals((0, bytes(599))),
})


def exchange(mode, timeout=2000, capacity=0, request=b""):
    return struct.pack("<BHHB", (BAUD_115200 << 2) | mode, timeout, capacity, len(request)) + request


write("exchange_reply", {
    "common": exchange(0) + arrivals((10, frame(0, b"\x01\x02"))),
    "common_bad_crc": exchange(0) + arrivals((10, bad_crc(frame()))),
    "common_short": exchange(0) + arrivals((10, frame()[:20])),
    "common_split": exchange(0, request=b"\x05\x06") + arrivals((10, big[:30]), (20, big[30:])),
    "passageway": exchange(1, capacity=5000) + arrivals((10, frame(0, b"\x88\x13\x00\x00"))),
    "raw": exchange(2, capacity=64) + arrivals((10, frame(0, b"\xaa" * 20))),
    "raw_tiny": exchange(2, capacity=16) + arrivals((10, frame())),
    "stale_then_reply": exchange(0) + arrivals((0, b"\x55" * 40), (10, frame())),
})
