#!/usr/bin/env python3
"""Writes TarvoZnak.ttf, the carrier font of the invisible copy marks.

Typst leaves zero-width characters out of its PDFs, so in a typeset book the marks are set as five
private-use characters (U+E7A0 to U+E7A4) in this font: blank glyphs of no width, each its own glyph,
so the PDF's text layer keeps them apart. Standard library only; the output is the same byte for
byte on every run.  Usage: make-font.py [output path]
"""
import struct
import sys

FAMILY = "Tarvo Znak"
PS_NAME = "TarvoZnak-Regular"
FIRST, COUNT = 0xE7A0, 5
UPEM = 1000
NUM_GLYPHS = 1 + COUNT          # .notdef and the carriers, all empty
EPOCH = 0                       # fixed time stamps keep the file reproducible


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def head():
    return struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, UPEM,
                       EPOCH, EPOCH, 0, 0, 0, 0, 0, 8, 2, 0, 0)


def hhea():
    return struct.pack(">IhhhHhhhhhh4hhH", 0x00010000, 800, -200, 0, 0, 0, 0, 0, 1, 0, 0,
                       0, 0, 0, 0, 0, NUM_GLYPHS)


def maxp():
    return struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, NUM_GLYPHS, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)


def hmtx():
    return b"".join(struct.pack(">Hh", 0, 0) for _ in range(NUM_GLYPHS))


def loca():
    return b"".join(struct.pack(">H", 0) for _ in range(NUM_GLYPHS + 1))


def cmap():
    # Format 4: the carrier range, then the closing 0xFFFF segment.
    seg_x2 = 4
    end_codes = [FIRST + COUNT - 1, 0xFFFF]
    start_codes = [FIRST, 0xFFFF]
    deltas = [(1 - FIRST) & 0xFFFF, 1]
    sub = struct.pack(">HHHHHHH", 4, 0, 0, seg_x2, 4, 1, 0)
    sub += struct.pack(">2H", *end_codes) + b"\0\0" + struct.pack(">2H", *start_codes)
    sub += struct.pack(">2H", *deltas) + struct.pack(">2H", 0, 0)
    sub = sub[:2] + struct.pack(">H", len(sub)) + sub[4:]
    header = struct.pack(">HH", 0, 2)
    records = struct.pack(">HHI", 0, 3, 4 + 16) + struct.pack(">HHI", 3, 1, 4 + 16)
    return header + records + sub


def name():
    strings = {0: "Made for Tarvo copy marks; free to use.", 1: FAMILY, 2: "Regular",
               3: "Tarvo:" + PS_NAME, 4: FAMILY, 5: "Version 1.000", 6: PS_NAME}
    records, data = b"", b""
    for nid, text in sorted(strings.items()):
        raw = text.encode("utf-16-be")
        records += struct.pack(">HHHHHH", 3, 1, 0x409, nid, len(raw), len(data))
        data += raw
    return struct.pack(">HHH", 0, len(strings), 6 + len(records)) + records + data


def os2():
    return struct.pack(
        ">HhHHHhhhhhhhhhhh10sIIII4sHHHhhhHHIIhhHHH",
        4, 0, 400, 5, 0,                      # version, avg width, weight, width, fsType: embeddable
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,      # sub/superscript, strikeout, family class
        b"\0" * 10,                           # panose
        0, 0, 1 << 28, 0,                     # unicode ranges: bit 60, private use area
        b"TRVO", 0x0040,                      # vendor, fsSelection REGULAR
        FIRST, FIRST + COUNT - 1,
        800, -200, 0, 800, 200,               # typo ascender, descender, gap; win ascent, descent
        1, 0,                                 # code pages: Latin 1
        0, 0, 0, 0x20, 0)                     # x height, cap height, default, break char, context


def post():
    return struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)


def font():
    tables = {b"OS/2": os2(), b"cmap": cmap(), b"glyf": b"", b"head": head(), b"hhea": hhea(),
              b"hmtx": hmtx(), b"loca": loca(), b"maxp": maxp(), b"name": name(), b"post": post()}
    tags = sorted(tables)
    n = len(tags)
    power = 1
    while power * 2 <= n:
        power *= 2
    offset = 12 + 16 * n
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    out = struct.pack(">IHHHH", 0x00010000, n, power * 16, power.bit_length() - 1, n * 16 - power * 16)
    out += directory + body
    adjust = (0xB1B0AFBA - checksum(out)) & 0xFFFFFFFF
    # checkSumAdjustment sits 8 bytes into head.
    pos = 12 + 16 * n
    for tag in tags:
        if tag == b"head":
            break
        pos += len(tables[tag]) + (-len(tables[tag]) % 4)
    return out[:pos + 8] + struct.pack(">I", adjust) + out[pos + 12:]


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else "TarvoZnak.ttf"
    with open(path, "wb") as f:
        f.write(font())
