#!/usr/bin/env python3
"""Draws the busy animation (a 200 x 200 GIF89a of 12 frames, 0.1 s each, looping for ever: a
ring of 12 dots whose dark head goes round once a second) and writes the busy page: an MHTML
archive of the HTML page and the GIF.

Usage: make_busy_page.py OUT.mht [OUT.gif]

Chromium opens an MHTML archive only when its parts carry http(s) Content-Location addresses,
so the parts live under a made-up host that is never contacted. Only the standard library is
used; the output is the same on every run.
"""
import base64
import math
import struct
import sys

SIZE = 200
FRAMES = 12
DELAY = 10                  # hundredths of a second per frame
MIN_CODE_SIZE = 4           # 16 colours
HOST = "http://busy.invalid/"
BOUNDARY = "----=_NextPart_000_0000_01CD6F42.B3C7E2A0"

# Colour 0 is the white background; colours 1..12 run from the head of the ring (dark blue)
# to its tail (nearly white); 13..15 are unused white.
def palette():
    head, tail = (0x1F, 0x49, 0x7D), (0xE4, 0xEA, 0xF2)
    colours = [(255, 255, 255)]
    for i in range(FRAMES):
        t = i / (FRAMES - 1)
        colours.append(tuple(round(h + (e - h) * t) for h, e in zip(head, tail)))
    colours += [(255, 255, 255)] * (16 - len(colours))
    return b"".join(bytes(c) for c in colours)


def frame_pixels(frame):
    """Colour indices of one frame, row by row: dot d has colour 1 + (frame - d) mod 12."""
    dots = []
    for d in range(FRAMES):
        angle = 2 * math.pi * d / FRAMES - math.pi / 2
        dots.append((100 + 68 * math.cos(angle), 100 + 68 * math.sin(angle), 1 + (frame - d) % FRAMES))
    pixels = bytearray(SIZE * SIZE)
    for cx, cy, colour in dots:
        for y in range(int(cy - 14), int(cy + 15)):
            for x in range(int(cx - 14), int(cx + 15)):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= 13.5 ** 2:
                    pixels[y * SIZE + x] = colour
    return bytes(pixels)


def lzw(pixels):
    """GIF variable-width LZW: codes packed least significant bit first, a clear code first and
    whenever the 4096-entry table is full."""
    clear, end = 1 << MIN_CODE_SIZE, (1 << MIN_CODE_SIZE) + 1
    out, acc, nbits = bytearray(), 0, 0

    def emit(code, width):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    width, next_code, table = MIN_CODE_SIZE + 1, end + 1, {}
    emit(clear, width)
    prefix = pixels[0]
    for k in pixels[1:]:
        code = table.get((prefix, k))
        if code is not None:
            prefix = code
            continue
        emit(prefix, width)
        table[(prefix, k)] = next_code
        next_code += 1
        # The decoder adds its entries one code later, so it widens its reads once its table
        # reaches 1 << width: one entry after ours.
        if next_code > (1 << width) and width < 12:
            width += 1
        if next_code == 4096:
            emit(clear, width)
            width, next_code, table = MIN_CODE_SIZE + 1, end + 1, {}
        prefix = k
    emit(prefix, width)
    if next_code + 1 > (1 << width) and width < 12:
        width += 1
    emit(end, width)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    return b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255)) + b"\0"


def gif():
    # Logical screen: global colour table of 16 entries, 8 bits per primary.
    parts = [b"GIF89a", struct.pack("<HHBBB", SIZE, SIZE, 0xF3, 0, 0), palette()]
    # Application extension: loop for ever.
    parts.append(b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\0")
    for frame in range(FRAMES):
        # Graphic control: disposal "leave in place", no transparency, DELAY hundredths.
        parts.append(b"\x21\xF9\x04" + struct.pack("<BHB", 0x04, DELAY, 0) + b"\0")
        parts.append(b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0))
        parts.append(bytes([MIN_CODE_SIZE]) + sub_blocks(lzw(frame_pixels(frame))))
    parts.append(b"\x3B")
    return b"".join(parts)


def mhtml(image):
    html = (
        '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">\r\n'
        "<HTML><HEAD>\r\n"
        '<META http-equiv=Content-Type content="text/html; charset=windows-1252">\r\n'
        "<TITLE>Please wait</TITLE></HEAD>\r\n"
        '<BODY bgColor=#ffffff>\r\n'
        '<P align=center><IMG height=200 alt="" src="' + HOST + 'busy.gif" width=200></P>\r\n'
        "</BODY></HTML>\r\n"
    )
    encoded = base64.b64encode(image).decode("ascii")
    lines = "\r\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))
    text = (
        "From: <Saved by Brenvoly Docm Repair>\r\n"
        "Subject: Please wait\r\n"
        "Date: Tue, 31 Jul 2012 18:29:00 -0000\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related;\r\n"
        '\ttype="text/html";\r\n'
        '\tboundary="' + BOUNDARY + '"\r\n'
        "\r\n"
        "This is a multi-part message in MIME format.\r\n"
        "\r\n"
        "--" + BOUNDARY + "\r\n"
        "Content-Type: text/html;\r\n"
        '\tcharset="Windows-1252"\r\n'
        "Content-Transfer-Encoding: 7bit\r\n"
        "Content-Location: " + HOST + "temp.htm\r\n"
        "\r\n" + html + "\r\n"
        "--" + BOUNDARY + "\r\n"
        "Content-Type: image/gif\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Location: " + HOST + "busy.gif\r\n"
        "\r\n" + lines + "\r\n"
        "\r\n"
        "--" + BOUNDARY + "--\r\n"
    )
    return text.encode("ascii")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    image = gif()
    with open(sys.argv[1], "wb") as f:
        f.write(mhtml(image))
    if len(sys.argv) == 3:
        with open(sys.argv[2], "wb") as f:
            f.write(image)


if __name__ == "__main__":
    main()
