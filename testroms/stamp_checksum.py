#!/usr/bin/env python3
"""Stamp the internal header checksum of a cartridge image in place.

The header sits at $7FC0 (LoROM) or $FFC0 (HiROM) of the image; the map
byte at offset $15 of the header tells which (bit 0: HiROM layouts). The
checksum is the 16-bit sum of every byte with the checksum field counted as
$FFFF/$0000, as the console's tools compute it.
"""
import sys


def stamp(path):
    data = bytearray(open(path, "rb").read())
    for base in (0x7FC0, 0xFFC0):
        if base + 0x20 > len(data):
            continue
        mapbyte = data[base + 0x15]
        hirom = bool(mapbyte & 1) and mapbyte not in (0x23,)
        if (base == 0xFFC0) == hirom:
            break
    else:
        sys.exit("%s: no header found" % path)
    data[base + 0x1C:base + 0x20] = b"\xff\xff\x00\x00"
    total = sum(data)
    size = 1
    while size < len(data):
        size <<= 1
    if size != len(data):  # a tail beyond the largest power of two counts as if mirrored
        low = size >> 1
        tail = data[low:]
        reps = low // len(tail)
        total = sum(data[:low]) + sum(tail) * reps
    checksum = total & 0xFFFF
    data[base + 0x1C] = (checksum ^ 0xFFFF) & 0xFF
    data[base + 0x1D] = (checksum ^ 0xFFFF) >> 8
    data[base + 0x1E] = checksum & 0xFF
    data[base + 0x1F] = checksum >> 8
    open(path, "wb").write(data)


if __name__ == "__main__":
    for p in sys.argv[1:]:
        stamp(p)
