#!/usr/bin/env python3
"""Prints the red, green and blue of pixels of a PNG (8-bit RGB or RGBA, not interlaced):
png_pixel.py FILE X Y [X Y ...], one line a pixel."""
import struct
import sys
import zlib


def rows(path):
    with open(path, "rb") as png:
        data = png.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unsupported PNG"
    channels = 4 if colour == 6 else 3
    raw, stride, previous, out = zlib.decompress(idat), width * channels, None, []
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        above = previous or bytearray(stride)
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = above[i], above[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        out.append(line)
        previous = line
    return out, channels


def main():
    image, channels = rows(sys.argv[1])
    for k in range(2, len(sys.argv), 2):
        x, y = int(round(float(sys.argv[k]))), int(round(float(sys.argv[k + 1])))
        pixel = image[y][x * channels:x * channels + 3]
        print(" ".join(str(c) for c in pixel))


main()
