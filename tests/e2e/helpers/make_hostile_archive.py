#!/usr/bin/env python3
"""Writes a stored archive whose entry names try to leave the destination:
parent references, absolute and UNC paths, drive letters. Built byte by byte
(zlib's CRC-32), independent of the archiver.  usage: make_hostile_archive.py OUT"""
import struct
import sys
import zlib

NAMES = [
    b"..\\..\\evil1.txt", b"\\abs\\evil2.txt", b"\\\\server\\share\\evil3.txt",
    b"C:\\evil4.txt", b"a\\..\\..\\evil5.txt", b"../../evil6.txt", b"C:evil7.txt",
    b"\\\\?\\C:\\evil8.txt", b"..", b"x\\. .\\..\\evil9.txt",
]


def block(header_type, flags, body):
    size = 7 + len(body)
    rest = struct.pack("<BHH", header_type, flags, size) + body
    return struct.pack("<H", zlib.crc32(rest) & 0xFFFF) + rest


def main():
    out = bytearray(b"Bix!\x1a\x07\x00")
    out += block(0x73, 0, b"\x00" * 6)
    for number, name in enumerate(NAMES):
        data = b"hostile %d\n" % number
        body = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), 0x00210000,
                           20, 0x30, len(name), 0x20) + name
        out += block(0x74, 0x8000, body) + data
    out += block(0x7B, 0, b"")
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
