#!/usr/bin/env python3
"""Independent reference values for the password key derivation.

Hashing is done by hashlib. The one behaviour hashlib cannot show is the
in-place transform used without hands-off: after each 64-byte block of the
caller's work buffer that the hasher compresses directly (not through its
internal buffer), that block of the work buffer is overwritten with the
message schedule words W[64..79], little-endian. This script tracks the
hasher's buffer fill to find those blocks and recomputes the schedule itself.

Prints C++ table rows: password, salt, hands-off, key, IV.
"""
import hashlib
import struct

ROUNDS = 0x40000


def rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def schedule_tail(block):
    w = list(struct.unpack(">16I", bytes(block)))
    for t in range(16, 80):
        w.append(rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1))
    return struct.pack("<16I", *w[64:80])


def derive(password, salt, hands_off):
    units = password.encode("latin-1")[:126]
    work = bytearray(units.decode("latin-1").encode("utf-16-le"))
    if salt is not None:
        work += salt
    sha = hashlib.sha1()
    total = 0
    iv = bytearray(16)
    for i in range(ROUNDS):
        sha.update(bytes(work))
        used = total % 64
        total += len(work)
        if not hands_off and used + len(work) >= 64:
            offset = 64 - used
            while offset + 63 < len(work):
                work[offset:offset + 64] = schedule_tail(work[offset:offset + 64])
                offset += 64
        sha.update(bytes([i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF]))
        total += 3
        if i % (ROUNDS // 16) == 0:
            iv[i // (ROUNDS // 16)] = sha.copy().digest()[19]
    digest = sha.digest()
    key = b"".join(digest[4 * k:4 * k + 4][::-1] for k in range(4))
    return key, bytes(iv)


SALT = bytes([0x1F, 0x8B, 0x00, 0x7E, 0xC3, 0x55, 0xAA, 0x01])
CASES = [
    ("password", None, True),
    ("password", SALT, True),
    ("password", SALT, False),
    ("Password", SALT, True),
    ("x", None, False),
    ("caf\u00e9 cr\u00e8me", SALT, True),
    ("a" * 28, SALT, True),   # 64 bytes of password and salt
    ("a" * 28, SALT, False),  # still never transformed in place
    ("a" * 29, SALT, True),   # 66 bytes
    ("a" * 29, SALT, False),  # in place in some rounds
    ("b" * 33, None, True),
    ("b" * 33, None, False),
    ("The quick brown fox jumps over the lazy dog, 0123456789!", SALT, False),
    ("The quick brown fox jumps over the lazy dog, 0123456789!", SALT, True),
    ("z" * 126, SALT, False),  # the longest password the derivation takes
]


def cpp_bytes(data):
    return "{" + ", ".join("0x%02x" % b for b in data) + "}"


def cpp_text(text):
    return '"' + "".join(c if 0x20 <= ord(c) < 0x7F and c not in '"\\' else "\\x%02x\" \"" % ord(c)
                         for c in text) + '"'


if __name__ == "__main__":
    for password, salt, hands_off in CASES:
        key, iv = derive(password, salt, hands_off)
        print("    {%s, %s, %s,\n     %s,\n     %s}," % (
            cpp_text(password), "true" if salt is not None else "false",
            "true" if hands_off else "false", cpp_bytes(key), cpp_bytes(iv)))
