#!/usr/bin/env python3
"""A second, independent model of three standard filters written straight from
the format description, used once to produce the expected bytes of the
hand-built fixtures in standard_filters_test.cpp. Run it to print them."""


def s8(x):
    x &= 0xFF
    return x - 256 if x >= 128 else x


def rgb(data, r0, r1):
    size = len(data)
    out = [0] * size
    width = r0 - 3
    src = 0
    for c in range(3):
        prev = 0
        for i in range(c, size, 3):
            up = i - width
            if up >= 3:
                u, ul = out[up], out[up - 3]
                p = prev + u - ul
                pa, pb, pc = abs(p - prev), abs(p - u), abs(p - ul)
                if pa <= pb and pa <= pc:
                    pred = prev
                elif pb <= pc:
                    pred = u
                else:
                    pred = ul
            else:
                pred = prev
            prev = (pred - data[src]) & 0xFF
            src += 1
            out[i] = prev
    for i in range(r1, size - 2, 3):
        g = out[i + 1]
        out[i] = (out[i] + g) & 0xFF
        out[i + 2] = (out[i + 2] + g) & 0xFF
    return out


def audio(data, channels):
    size = len(data)
    out = [0] * size
    src = 0
    for c in range(channels):
        prev_byte = prev_delta = d1 = d2 = d3 = k1 = k2 = k3 = 0
        dif = [0] * 7
        count = 0
        for i in range(c, size, channels):
            d3 = d2
            d2 = prev_delta - d1
            d1 = prev_delta
            pred = (((8 * prev_byte + k1 * d1 + k2 * d2 + k3 * d3) & 0xFFFFFFFF) >> 3) & 0xFF
            b = data[src]
            src += 1
            v = pred - b
            out[i] = v & 0xFF
            prev_delta = s8(v - prev_byte)
            prev_byte = v & 0xFF
            d = s8(b) * 8
            for k, x in enumerate([d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3]):
                dif[k] += abs(x)
            if count & 31 == 0:
                best = 0
                for k in range(1, 7):
                    if dif[k] < dif[best]:
                        best = k
                dif = [0] * 7
                if best == 1 and k1 >= -16: k1 -= 1
                if best == 2 and k1 < 16: k1 += 1
                if best == 3 and k2 >= -16: k2 -= 1
                if best == 4 and k2 < 16: k2 += 1
                if best == 5 and k3 >= -16: k3 -= 1
                if best == 6 and k3 < 16: k3 += 1
            count += 1
    return out


def itanium(data, r6):
    data = list(data)
    masks = [4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0]
    # Work on bundles as 128-bit little-endian integers.
    bundle_no = r6 >> 4
    pos = 0
    while pos < len(data) - 21:
        t = (data[pos] & 0x1F) - 16
        if t >= 0 and masks[t]:
            value = int.from_bytes(bytes(data[pos:pos + 16]), "little")
            for slot in range(3):
                if masks[t] & (1 << slot):
                    s = slot * 41 + 5
                    if (value >> (s + 37)) & 0xF == 5:
                        v = (value >> (s + 13)) & 0xFFFFF
                        v = (v - bundle_no) & 0xFFFFF
                        value &= ~(0xFFFFF << (s + 13))
                        value |= v << (s + 13)
            data[pos:pos + 16] = list(value.to_bytes(16, "little"))
        pos += 16
        bundle_no += 1
    return data


def hexlist(xs):
    return ", ".join("0x%02X" % x for x in xs)


if __name__ == "__main__":
    rgb_in = [(i * 37 + (i * i) % 11) & 0xFF for i in range(36)]
    print("rgb r0=12 r1=1:", hexlist(rgb(rgb_in, 12, 1)))
    audio_in = [(i * 29 + (i >> 2) * 7) & 0xFF for i in range(80)]
    print("audio ch=2:", hexlist(audio(audio_in, 2)))
    it = [0] * 48
    it[0] = 0x10  # template 16: slot mask 4 (slot 2)
    it[16] = 0x16  # template 22: slot mask 7
    for base in (0, 16):
        value = int.from_bytes(bytes(it[base:base + 16]), "little")
        for slot in range(3):
            s = slot * 41 + 5
            value |= 5 << (s + 37)
            value |= (0x12345 + slot) << (s + 13)
        it[base:base + 16] = list(value.to_bytes(16, "little"))
    print("itanium in:", hexlist(it))
    print("itanium r6=0x120:", hexlist(itanium(it, 0x120)))
