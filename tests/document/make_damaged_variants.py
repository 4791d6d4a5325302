#!/usr/bin/python3
# Writes damaged variants of real Word packages, as they are met:
#   streamed <corpus> <out> : every package holding a stored embedded package (a workbook, say)
#       zipped again as a streamed ZIP: every local header with flag 8, CRC-32 and sizes 0, a
#       data descriptor after each entry's data; entries and their data as in the source.
#   bitflip <corpus> <out> <list> : for every package named in <list> (one per line, relative to
#       <corpus>), two variants with one bit of the document part's deflate data flipped: one in
#       its first 512 bytes (where the root start tag with its namespaces is decoded), one at a
#       random place.
# Positions come from a fixed seed per file, so every run writes the same variants. Prints one
# line per variant written: its path, a tab and the path of the package it was made from.
import os
import random
import struct
import sys
import zipfile


def raw_data(path, info):
    with open(path, 'rb') as f:
        f.seek(info.header_offset)
        head = f.read(30)
        name_len, extra_len = struct.unpack('<HH', head[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        return f.read(info.compress_size), info.header_offset + 30 + name_len + extra_len


def holds_stored_package(z):
    return any(i.compress_type == zipfile.ZIP_STORED and i.file_size > 4 and z.read(i.filename)[:4] == b'PK\x03\x04'
               for i in z.infolist())


def streamed(src, dst):
    z = zipfile.ZipFile(src)
    out = bytearray()
    central = bytearray()
    for info in z.infolist():
        data, _ = raw_data(src, info)
        name = info.filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
        flags = (info.flag_bits & 0x800) | 0x8
        offset = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, flags, info.compress_type, 0, 0x21, 0, 0, 0, len(name), 0) + name
        out += data
        out += struct.pack('<IIII', 0x08074B50, info.CRC, len(data), info.file_size)
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 20, 20, flags, info.compress_type, 0, 0x21, info.CRC,
                               len(data), info.file_size, len(name), 0, 0, 0, 0, 0, offset) + name
    count = len(z.infolist())
    out += central + struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, count, count, len(central), len(out), 0)
    with open(dst, 'wb') as f:
        f.write(out)


def bitflips(src, dst_base):
    z = zipfile.ZipFile(src)
    info = z.getinfo('word/document.xml')
    if info.compress_type != zipfile.ZIP_DEFLATED:
        return []
    data, at = raw_data(src, info)
    rng = random.Random(os.path.basename(src))
    written = []
    for k, position in enumerate((rng.randrange(min(512, len(data))), rng.randrange(len(data)))):
        raw = bytearray(open(src, 'rb').read())
        raw[at + position] ^= 1 << rng.randrange(8)
        name = '%s_%d.docx' % (dst_base, k)
        with open(name, 'wb') as f:
            f.write(raw)
        written.append(name)
    return written


def main():
    kind, corpus, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    if kind == 'streamed':
        for folder, _, files in sorted(os.walk(corpus)):
            for f in sorted(files):
                src = os.path.join(folder, f)
                try:
                    if not f.endswith(('.docx', '.docm')) or not holds_stored_package(zipfile.ZipFile(src)):
                        continue
                except Exception:
                    continue
                dst = os.path.join(out, 'streamed_' + os.path.splitext(f)[0] + '.docx')
                streamed(src, dst)
                print(dst + '\t' + src)
    else:
        for line in open(sys.argv[4], encoding='utf-8'):
            rel = line.strip()
            if rel:
                src = os.path.join(corpus, rel)
                for name in bitflips(src, os.path.join(out, 'flip_' + os.path.splitext(os.path.basename(rel))[0])):
                    print(name + '\t' + src)


main()
