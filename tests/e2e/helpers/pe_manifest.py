#!/usr/bin/env python3
"""Reads a Windows program's header, for the end-to-end scripts:
  pe_manifest.py manifest FILE   prints the application manifest (RT_MANIFEST 1)
  pe_manifest.py checksum FILE   prints the stored and the computed PE checksum
                                 (the whole file, as the system computes it)
  pe_manifest.py security FILE   prints the certificate table's offset and size
Exit code 1 when the file has no such part."""
import struct
import sys


def layout(data):
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", data, 60)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    table = optional + optional_size
    return {
        "checksum": optional + 64,
        "directories": [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)],
        "sections": [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)],
    }


def offset_of(info, rva):
    for virtual_size, start, raw_size, raw in info["sections"]:
        if start <= rva < start + max(virtual_size, raw_size):
            return raw + rva - start
    raise ValueError("address outside the sections")


def manifest(data):
    info = layout(data)
    base = offset_of(info, info["directories"][2][0])

    def entry(directory, wanted):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if wanted is None or name == wanted:
                return target & 0x7FFFFFFF
        raise ValueError("no resource %s" % wanted)

    data_entry = entry(entry(entry(0, 24), 1), None)
    rva, size = struct.unpack_from("<II", data, base + data_entry)
    at = offset_of(info, rva)
    return data[at:at + size].decode("utf-8")


def checksum(data):
    info = layout(data)
    stored, = struct.unpack_from("<I", data, info["checksum"])
    body = bytearray(data)
    body[info["checksum"]:info["checksum"] + 4] = b"\0\0\0\0"
    if len(body) % 2:
        body.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", body):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return stored, (total + len(data)) & 0xFFFFFFFF


def main():
    verb, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    try:
        if verb == "manifest":
            sys.stdout.write(manifest(data))
        elif verb == "checksum":
            print("%08x %08x" % checksum(data))
        elif verb == "security":
            print("%d %d" % layout(data)["directories"][4])
        else:
            return 2
    except (ValueError, struct.error) as problem:
        print("pe_manifest: %s: %s" % (path, problem), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
