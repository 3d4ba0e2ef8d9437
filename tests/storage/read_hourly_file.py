#!/usr/bin/python3
"""Reads an hourly file of Quillmere by its documented layout alone, with
Python's struct module and a CRC-32C of its own, and prints one line per
record for the test to compare with what was written:

  START FLAGS BEGUN MONITORED FAILURE DEGRADED UNREACHABLE MAINTENANCE
  LEAD INNER TAIL SENT LOST RTTSUM RTTCOUNT B0,B1,...,B31

Fails (exit status 1, the reason on stderr) when the header is not the
documented one, a checksum is not the CRC-32C of the bytes it covers, a
reserved byte is not zero, or the starts do not increase.
"""
import struct
import sys


def crc32c(data):
    """CRC-32C (Castagnoli), bit by bit; checked against its known value below."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main():
    if crc32c(b"123456789") != 0xE3069283:
        fail("the reader's own CRC-32C is wrong")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if len(data) < 64:
        fail("shorter than the header")
    magic, version, size, buckets = struct.unpack_from("<16sIII", data, 0)
    if magic != b"QUILLMERE HOURLY" or version != 1 or size != 144 or buckets != 32:
        fail("header %r %d %d %d" % (magic, version, size, buckets))
    if data[28:60] != bytes(32):
        fail("reserved header bytes")
    if struct.unpack_from("<I", data, 60)[0] != crc32c(data[0:60]):
        fail("header checksum")
    if (len(data) - 64) % 144 != 0:
        fail("a record is cut")
    last = None
    for at in range(64, len(data), 144):
        record = data[at:at + 144]
        if struct.unpack_from("<I", record, 140)[0] != crc32c(record[0:140]):
            fail("checksum of the record at %d" % at)
        if record[132:140] != bytes(8):
            fail("reserved record bytes at %d" % at)
        kind, flags, begun, start = struct.unpack_from("<HHIq", record, 0)
        if kind != 1:
            fail("kind %d" % kind)
        if last is not None and start <= last:
            fail("start %d after %d" % (start, last))
        last = start
        counts = struct.unpack_from("<10I", record, 16)
        rtt_sum, rtt_count = struct.unpack_from("<QI", record, 56)
        histogram = struct.unpack_from("<32H", record, 68)
        print(" ".join(str(v) for v in (start, flags, begun) + counts + (rtt_sum, rtt_count)),
              ",".join(str(n) for n in histogram))


main()
