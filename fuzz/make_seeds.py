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


# Reply scripts (reply_script.h): form, u16 length, bytes. Forms: raw, framed, bad CRC, length
# field, echo of the request's first data byte.
RAW, FRAMED, BAD_CRC, LENGTH_FIELD, ECHO = range(5)


def reply(form, body):
    return struct.pack("<BH", form, len(body)) + body


def ok(payload=b"", status=0):
    return reply(FRAMED, struct.pack("<H", status) + payload)


# Index of each export in command_reply_fuzz.cpp's table.
CALLS = ["sortf_version", "factory_info", "para_table", "grey", "grey_temp", "qm300_grey",
         "sensor_test_state", "fc_system_infos", "fc_para_table", "read_notebook", "random",
         "change_baud", "id_num", "match_char", "bad_lines", "senser_reg", "cmos_expose",
         "fc_user_char_num", "search_char", "store_char", "touch_current2", "image_definition",
         "flash_crc32", "ota_firmware", "fc_detect_char", "fc_recognised_face",
         "fc_search_address", "get_char_x", "get_char_e", "get_char_i", "get_char_z",
         "read_direct_x", "read_direct_z", "get_char_by_size", "read_direct", "flash_data",
         "put_char_by_size", "mb_index", "test_info", "read_direct_br", "put_char_br",
         "fc_upload_char", "fc_read_by_address", "fc_read_index", "fc_bar_code",
         "fc_read_user_char"]


def command(name, small=0, size=0, timeout=2000, *replies):
    return struct.pack("<BBHH", CALLS.index(name), small, size, timeout) + b"".join(replies)


def crc16(data):
    return binascii.crc_hqx(data, 0)


template = bytes(range(256)) * 8
seeds = {name: command(name, 1, 64, 2000, ok(bytes(range(200)))) for name in CALLS}
seeds.update({
    "get_char_z_whole": command("get_char_z", 0, 0, 2000, ok(bytes(7704))),
    "get_char_damaged": command("get_char_x", 0, 0, 2000, reply(BAD_CRC, bytes(812))),
    "by_size_max": command("get_char_by_size", 0, 10248, 2000, ok(bytes(10248))),
    "by_size_over": command("get_char_by_size", 0, 10249, 2000, ok(bytes(10248))),
    "mb_index_full": command("mb_index", 0, 0, 2000, ok(b"\x5a" * 10248)),
    "mb_index_oversize_field": command("mb_index", 0, 0, 2000,
                                       reply(LENGTH_FIELD, struct.pack("<HH", 0xFFFF, 0) + bytes(40))),
    "test_info_small": command("test_info", 0, 10, 2000, ok(bytes(100))),
    "test_info_large": command("test_info", 0, 10288, 2000, ok(bytes(10286))),
    "read_br": command("read_direct_br", 3, 0, 2000,
                       *[reply(ECHO, bytes(2) + bytes([n]) * 1024) for n in range(1, 5)]),
    "read_br_wrong_number": command("read_direct_br", 3, 0, 2000, ok(bytes(1024), status=2)),
    "read_br_damaged": command("read_direct_br", 2, 0, 2000, reply(ECHO, bytes(1026)),
                               reply(BAD_CRC, b"\x02\x00" + bytes(1024))),
    "put_br": command("put_char_br", 2, 0, 2000, *[reply(ECHO, bytes(2)) for _ in range(3)]),
    "put_br_no_reply": command("put_char_br", 5, 0, 2000, reply(ECHO, bytes(2))),
    "upload_char_checked": command("fc_upload_char", 0, 0, 2000,
                                   ok(template + struct.pack("<H", crc16(template)))),
    "upload_char_bad_check": command("fc_upload_char", 0, 0, 2000, ok(template + b"\x00\x00")),
    "read_by_address_full": command("fc_read_by_address", 1, 0, 2000, ok(bytes(10248))),
    "read_index_fits": command("fc_read_index", 0, 20, 2000, ok(struct.pack("<I", 20) + bytes(20))),
    "read_index_small": command("fc_read_index", 0, 10, 2000, ok(struct.pack("<I", 20) + bytes(20))),
    "read_index_beyond_reply": command("fc_read_index", 0, 5000, 2000,
                                       ok(struct.pack("<I", 4000) + bytes(20))),
    "bar_code": command("fc_bar_code", 0, 0, 2000, ok(struct.pack("<H", 5) + b"hello")),
    "bar_code_beyond_reply": command("fc_bar_code", 0, 0, 2000, ok(struct.pack("<H", 60000) + b"x")),
    "read_user_char_two": command("fc_read_user_char", 1 | 2 << 2, 0, 2000, ok(bytes(3072))),
    "raw_garbage": command("random", 0, 0, 2000, reply(RAW, b"\xef\x02" + bytes(30))),
})
write("command_reply", seeds)


def flex(bulk_in, form, chunk, bulk=b"", timeout=2000):
    return struct.pack("<HBHBH", bulk_in & 0xFFFF, bulk_in >> 16, timeout, form, len(chunk)) + chunk + bulk


write("flex_bulk", {
    "reply_only": flex(0, FRAMED, b"\x00\x00\x09\x08"),
    "bulk_behind": flex(1000, FRAMED, b"\x00\x00\x01\x02", bytes(range(250)) * 4),
    "bulk_pieces": flex(40000, FRAMED, b"\x00\x00", b"\x77" * 40000),
    "bulk_short": flex(40000, FRAMED, b"\x00\x00", b"\x77" * 100),
    "bulk_damaged": flex(16, BAD_CRC, b"\x00\x00", bytes(16)),
    "reply_oversize_field": flex(100, LENGTH_FIELD, b"\xff\xff\x00\x00", bytes(100)),
    "largest_bulk": flex(102592 - 21, FRAMED, b"\x00\x00", bytes(102592 - 21)),
    "raw": flex(8, RAW, b"\xef\x02" + bytes(40)),
})


def grey_bmp(width, height, pixels=None, offset=1078):
    pixels = bytes(width * height) if pixels is None else pixels
    header = b"BM" + struct.pack("<IHHI", 0, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, 0, 0, 0, 256, 0)
    table = b"".join(bytes([g, g, g, 0]) for g in range(256))
    return (header + info + table)[:offset].ljust(offset, b"\x00") + pixels


def bmp_seed(mode, capacity, file):
    return struct.pack("<BH", mode, capacity) + file


write("bmp_file", {
    "finger_ok": bmp_seed(0, 0, grey_bmp(16, 8)),
    "finger_short": bmp_seed(0, 0, grey_bmp(16, 8)[:-1]),
    "finger_header_only": bmp_seed(0, 0, grey_bmp(0, 0)),
    "finger_tiny": bmp_seed(0, 0, b"BM\x00"),
    "finger_wrapping_size": bmp_seed(0, 0, grey_bmp(0x10000, 0x10000, b"")),
    "reader_fits": bmp_seed(1, 128, grey_bmp(16, 8)),
    "reader_too_large": bmp_seed(1, 127, grey_bmp(16, 8)),
    "reader_offset_beyond": bmp_seed(1, 64, grey_bmp(4, 4, b"", offset=5000)),
    "face_download": bmp_seed(2, 0, grey_bmp(32, 24)),
    "face_too_large": bmp_seed(2, 0, grey_bmp(1000, 1000, b"")),
})

write("ascii_to_hex", {
    "even": b"0123456789abcdefABCDEF",
    "odd": b"abc",
    "bad_digit": b"12g4",
    "empty": b"",
    "long": b"f0" * 2000,
})


def mac_seed(length, key_length, data=b"", key=b"", initial=bytes(8)):
    return struct.pack("<BB", length, key_length) + initial + key.ljust(key_length, b"\x01") + data.ljust(length, b"\x02")


write("create_mac", {
    "plain": mac_seed(16, 8),
    "retail": mac_seed(24, 16),
    "largest": mac_seed(248, 16),
    "not_whole_blocks": mac_seed(12, 8),
    "bad_key": mac_seed(8, 12),
    "empty": mac_seed(0, 8),
    "over_largest": mac_seed(255, 8),
})


# Dictionaries (dict/): the frame's fixed bytes and every command code the library sends, read
# from the sources so that a new command joins by itself; the grey BMP header's fixed fields.
def dictionary(name, tokens):
    folder = os.path.join(here, "dict")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".dict"), "w") as f:
        for label, token in tokens:
            f.write('%s="%s"\n' % (label, "".join("\\x%02X" % b for b in token)))


def command_codes():
    import re
    codes = set()
    src = os.path.join(here, "..", "src")
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith(".cpp"):
                continue
            with open(os.path.join(folder, name)) as f:
                text = f.read()
            codes.update(re.findall(r"Command\((0x[0-9A-Fa-f]{4})\)", text))
            codes.update(re.findall(r"constexpr uint16_t k\w+ = (0x[0-9A-Fa-f]{4});", text))
            codes.update(re.findall(r"(?:status_only|status_kept|send_u32|read_u32)\((0x[0-9A-Fa-f]{4})",
                                    text))
    return sorted(int(c, 16) for c in codes)


frame_tokens = [
    ("marker", b"\xef\x02"),
    ("header_start", b"\xef\x02" + bytes(10)),
    ("flag", b"\x01"),
    ("status_only_length", struct.pack("<H", 2)),
    ("largest_reply_length", struct.pack("<H", 10250)),
    ("serial_read_limit", struct.pack("<H", 10240)),
    ("length_max", b"\xff\xff"),
    ("status_ok", b"\x00\x00"),
    ("status_bad", b"\x01\x00"),
] + [("code_%04X" % c, struct.pack("<H", c)) for c in command_codes()]
dictionary("frame", frame_tokens)
dictionary("bmp", [
    ("magic", b"BM"),
    ("info_header_size", struct.pack("<I", 40)),
    ("planes_and_bits", struct.pack("<HH", 1, 8)),
    ("pixel_offset", struct.pack("<I", 1078)),
    ("colours", struct.pack("<I", 256)),
    ("width_256", struct.pack("<I", 256)),
    ("height_288", struct.pack("<I", 288)),
    ("grey_entry", b"\x80\x80\x80\x00"),
])
