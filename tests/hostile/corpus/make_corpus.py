#!/usr/bin/env python3
"""Writes the hostile files of this folder (they are committed; run again
only to change them). Each is small and declares far more than it holds, or
is damaged where a reader must not trust it; expected.tsv says what the host
must make of each.

    /usr/bin/python3 make_corpus.py
"""
import io
import os
import struct
import sys
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def png_chunk(kind, data, length=None):
    size = len(data) if length is None else length
    return struct.pack(">I", size) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width=8, height=8, before_idat=b"", after_ihdr=b""):
    ihdr = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    raw = b"".join(b"\0" + bytes((x * 31 + y * 17) & 0xFF for x in range(3 * width))
                   for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + ihdr + after_ihdr + before_idat +
            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def photo(width=64, height=48):
    data = bytes((x * 37 + y * 91 + (x * y) % 13) & 0xFF
                 for y in range(height) for x in range(width * 3))
    return Image.frombytes("RGB", (width, height), data)


def jpeg_scan_ending_at_marker(width=None, height=None, keep=64):
    """A baseline JPEG whose scan stops after keep bytes at an EOI marker;
    its frame rewritten to width x height when given."""
    out = io.BytesIO()
    photo().save(out, "JPEG", quality=80)
    data = bytearray(out.getvalue())
    i = 2
    while True:
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker == 0xC0 and width:
            data[i + 5:i + 9] = struct.pack(">HH", height, width)
        if marker == 0xDA:
            return bytes(data[:i + 2 + length + keep]) + b"\xff\xd9"
        i += 2 + length


def gif(screen_w, screen_h):
    head = b"GIF89a" + struct.pack("<HHBBB", screen_w, screen_h, 0x80, 0, 0)
    frame = b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0)
    return head + b"\0\0\0\xff\xff\xff" + frame + b"\x02\x02\x4c\x01\x00" + b"\x3b"


def text(keyword, value=b"text"):
    return png_chunk(b"tEXt", keyword + b"\0" + value)


def broken_iccp():
    profile = zlib.compress(b"not an ICC profile at all, " * 8)
    return png_chunk(b"iCCP", b"broken\0\0" + profile)


FILES = {
    # Frames and screens far beyond what the bytes can encode.
    "jpeg-65009x32768-in-689-bytes.jpg": jpeg_scan_ending_at_marker(65009, 32768),
    "gif-screen-14473x30000.gif": gif(14473, 30000),
    # A text chunk that declares 2^31 - 1 bytes, in a file of a few hundred.
    "png-text-chunk-of-2gib.png": png(after_ihdr=png_chunk(b"tEXt", b"Comment\0hi", 0x7FFFFFFF)),
    # Valid size, data that stops at a marker inside the scan.
    "jpeg-scan-ends-at-marker.jpg": jpeg_scan_ending_at_marker(),
    # Ancillary chunks an output cannot keep.
    "png-text-empty-keyword.png": png(before_idat=text(b"")),
    "png-text-control-keyword.png": png(before_idat=text(b"Bad\x07key")),
    "png-broken-iccp.png": png(after_ihdr=broken_iccp()),
}


def main():
    for name, data in FILES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print("%-40s %6d bytes" % (name, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
