#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers that take structured inputs.

reply_check_fuzz, seed_reply_{valid,edge,malform}_*: a mode byte, the ping's
identifier and sequence, the destination (and peer) address, then the message
as the socket delivers it.

aggregate_file_fuzz, seed_aggregate_{valid,edge,malform}_*: an hourly file (or,
as the harness also reads them, records without a header).

group_load_fuzz, seed_group_load_{valid,edge,malform}_*: an options byte, then
the group file and the target files a.qtf, b.qtf, ... separated by "\n--\n";
the target parts start from seed_target_valid.

side_text_fuzz, seed_side_text_{valid,edge,malform}_*: a text side file as it
stands; the valid ones carry the RingState of the harness's fixed target.

Run from anywhere; the seeds land next to this file.
"""

import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent

V6, DGRAM, QUEUED, PEER, PEER_V4 = 1, 2, 4, 8, 16
IDENT, SEQ = 0x1234, 0x0007
DST4 = bytes([127, 0, 0, 1])
OTHER4 = bytes([192, 0, 2, 7])
DST6 = bytes.fromhex("20010db8000000000000000000000001")
OTHER6 = bytes.fromhex("20010db8000000000000000000000002")
PAYLOAD = b"\x44" * 24


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s > 0xFFFF:
        s = (s & 0xFFFF) + (s >> 16)
    return struct.pack("!H", ~s & 0xFFFF)


def icmp(type_, code=0, ident=IDENT, seq=SEQ, body=PAYLOAD, summed=True):
    msg = bytes([type_, code]) + b"\0\0" + struct.pack("<HH", ident, seq) + body
    if summed:
        msg = msg[:2] + checksum(msg) + msg[4:]
    return msg


def resum(msg):
    """The ICMPv4 message with its checksum made right again (after a cut)."""
    msg = msg[:2] + b"\0\0" + msg[4:]
    return msg[:2] + checksum(msg) + msg[4:]


def ip4(src, dst, payload, ihl=5, proto=1):
    options = b"\x01" * (4 * ihl - 20)
    total = 4 * ihl + len(payload)
    return (bytes([0x40 | ihl, 0]) + struct.pack("!H", total) + b"\0\0\0\0" + bytes([64, proto]) + b"\0\0" +
            src + dst + options + payload)


def ip6(src, dst, payload, next_header=58):
    return (b"\x60\0\0\0" + struct.pack("!H", len(payload)) + bytes([next_header, 64]) + src + dst +
            payload)


def error4(type_, quoted_dst=DST4, request=None, ihl=5, proto=1):
    request = request if request is not None else icmp(8)[:8]
    return icmp(type_, body=ip4(DST4, quoted_dst, request, ihl=ihl, proto=proto), ident=0, seq=0)


def error6(type_, quoted_dst=DST6, request=None, next_header=58):
    request = request if request is not None else icmp(128, summed=False)[:8]
    return icmp(type_, body=ip6(DST6, quoted_dst, request, next_header), ident=0, seq=0, summed=False)


def head(mode, dst, peer=b""):
    return bytes([mode]) + struct.pack("<HH", IDENT, SEQ) + dst + peer


SEEDS = {
    # Messages the check takes.
    "valid_raw4_reply": head(0, DST4) + ip4(DST4, DST4, icmp(0)),
    "valid_raw4_time_exceeded": head(0, DST4) + ip4(OTHER4, DST4, error4(11)),
    "valid_raw4_unreachable": head(0, DST4) + ip4(OTHER4, DST4, error4(3, request=icmp(8))),
    "valid_dgram4_reply": head(DGRAM, DST4) + icmp(0, summed=False),
    "valid_dgram4_source_quench": head(DGRAM, DST4) + error4(4),
    "valid_raw6_reply": head(V6, DST6) + icmp(129, summed=False),
    "valid_raw6_packet_too_big": head(V6, DST6) + error6(2),
    "valid_dgram6_time_exceeded": head(V6 | DGRAM, DST6) + error6(3),
    "valid_queued4": head(QUEUED | DGRAM, DST4) + icmp(8),
    "valid_queued6": head(QUEUED | DGRAM | V6, DST6) + icmp(128, summed=False),
    # Limits: the shortest and longest headers, and what must be passed over.
    "edge_raw4_options_reply": head(0, DST4) + ip4(DST4, DST4, icmp(0, body=b""), ihl=15),
    "edge_raw4_quoted_options": head(0, DST4) + ip4(OTHER4, DST4, error4(12, ihl=15)),
    "edge_raw4_own_request": head(0, DST4) + ip4(DST4, DST4, icmp(8)),
    "edge_raw4_reply_other_host": head(PEER, DST4, OTHER4) + ip4(OTHER4, DST4, icmp(0)),
    "edge_raw4_reply_other_seq": head(0, DST4) + ip4(DST4, DST4, icmp(0, seq=SEQ + 1)),
    "edge_raw6_reply_v4_peer": head(V6 | PEER | PEER_V4, DST6, DST4) + icmp(129, summed=False),
    "edge_raw6_error_other_dst": head(V6, DST6) + error6(1, quoted_dst=OTHER6),
    "edge_dgram4_reply_header_only": head(DGRAM, DST4) + icmp(0, body=b"", summed=False),
    "edge_queued4_other_to": head(QUEUED | PEER, DST4, OTHER4) + icmp(8),
    "edge_queued6_reply_type": head(QUEUED | V6, DST6) + icmp(129, summed=False),
    # Damaged: short, lying lengths, bad checksum, wrong protocols.
    "malform_raw4_bad_checksum": head(0, DST4) + ip4(DST4, DST4, icmp(0)[:2] + b"\xde\xad" + icmp(0)[4:]),
    "malform_raw4_ihl_past_end": head(0, DST4) + bytes([0x4F]) + b"\0" * 30,
    "malform_raw4_ihl_too_small": head(0, DST4) + bytes([0x42]) + icmp(0),
    "malform_raw4_quote_cut": head(0, DST4) + ip4(OTHER4, DST4, resum(error4(11)[:30])),
    "malform_raw4_quote_udp": head(0, DST4) + ip4(OTHER4, DST4, error4(3, proto=17)),
    "malform_raw4_quoted_ihl_past_end": head(0, DST4) + ip4(OTHER4, DST4, resum(error4(11, ihl=15)[:40])),
    "malform_raw6_quote_v4": head(V6, DST6) + icmp(1, body=ip4(DST4, DST4, icmp(8)[:8]), summed=False),
    "malform_raw6_quote_cut": head(V6, DST6) + error6(3)[:47],
    "malform_dgram4_seven_bytes": head(DGRAM, DST4) + icmp(0, summed=False)[:7],
    "malform_queued_empty": head(QUEUED, DST4),
    "malform_truncated_head": bytes([V6]) + b"\x34\x12\x07",
}


GROUP_TAG = b"Quillmere Group File"
SEPARATOR = b"\n--\n"
SILENT = 1


def group_file(names, version=100, tag=GROUP_TAG):
    out = bytes([len(tag)]) + tag + struct.pack("<II", version, len(names))
    for name in names:
        out += bytes([len(name)]) + name
    return out


def group_load(options, group, *targets):
    return bytes([options]) + SEPARATOR.join((group,) + targets)


def group_load_seeds():
    target = (HERE / "seed_target_valid").read_bytes()
    return {
        "valid_two": group_load(0, group_file([b"a.qtf", b"b.qtf"]), target, target),
        "valid_four_silent": group_load(SILENT | 2, group_file([b"d.qtf", b"c.qtf", b"b.qtf", b"a.qtf"]),
                                        target, target, target, target),
        "edge_repeat_and_missing": group_load(SILENT | 4, group_file([b"a.qtf", b"a.qtf", b"b.qtf"]), target),
        "edge_empty_group": group_load(6, group_file([])),
        "edge_old_version": group_load(0, group_file([b"a.qtf"], version=1), target),
        "edge_not_bare_name": group_load(2, group_file([b"../a.qtf", b"a.qtf", b"Targets"]), target),
        "malform_damaged_target": group_load(4, group_file([b"a.qtf", b"b.qtf"]), target[:30], target),
        "malform_wrong_tag": group_load(0, group_file([b"a.qtf"], tag=b"Quillmere Target Fil"), target),
        "malform_future_version": group_load(SILENT, group_file([b"a.qtf"], version=101), target),
        "malform_count_past_end": group_load(0, group_file([b"a.qtf"])[:-7] + b"\xff\xff", target),
    }


RING_STATE = b"RingState=3 0 3 0 0 40e5f90000000000 0 0 0"


def side_text(lines, version=b"1", ring_state=RING_STATE, end=b"\n"):
    out = [b"Quillmere Side File " + version] + lines + ([ring_state] if ring_state else [])
    return end.join(out) + end


SIDE_FIELDS = [
    b"QualityWindowSeconds=300", b"WarningRoundTripMs=200", b"CriticalRoundTripMs=500",
    b"WarningLossPercent=20", b"CriticalLossPercent=60", b"WarningJitterMs=0", b"CriticalJitterMs=0",
    b"RetriesBeforeBadPing=1", b"EmailOnCritical=1", b"GraphBand=0", b"MinRoundTripUs=17250",
    b"MaxRoundTripUs=90125", b"RoundTripUsSum=107375", b"RoundTripUsCount=2", b"PacketsSent=3",
    b"PacketsLost=1",
]
MAIL = [b"MailTime=1700001234", b"MailSent=0", b"MailExitStatus=75",
        b"MailError=msmtp: cannot\\nconnect \\\\ to \\x01 Caf\\xE9 \xc3\xa9"]


def side_text_seeds():
    return {
        "valid_all": side_text(SIDE_FIELDS + MAIL),
        "valid_newer_version": side_text(SIDE_FIELDS + MAIL + [b"Parent=198_18_0_1.qtf",
                                                               b"Maintenance=2024-05-01T00:00:00Z"],
                                         version=b"2"),
        "edge_limits": side_text([b"QualityWindowSeconds=59", b"WarningRoundTripMs=10001",
                                  b"WarningLossPercent=-99999999999999999999", b"RetriesBeforeBadPing=6",
                                  b"PacketsSent=18446744073709551616", b"MinRoundTripUs=-1",
                                  b"GraphBand=7", b"MailExitStatus=2147483648"]),
        "edge_windows_lines": b"\xef\xbb\xbf" + side_text(SIDE_FIELDS[:4] + MAIL, end=b"\r\n"),
        "edge_repeated_keys": side_text([b"GraphBand=0", b"GraphBand=1", b"X=1", b"X=2", b"=no key",
                                         b"no equals"]),
        "edge_stale_ring": side_text(SIDE_FIELDS, ring_state=b"RingState=4 0 4 0 0 40e5f90000000000 1 5 7"),
        "malform_no_tag": b"Quillmere Side File\n" + b"\n".join(SIDE_FIELDS) + b"\n",
        "malform_escapes": side_text([b"MailError=\\", b"MailError=\\x4", b"MailError=\\q"]),
        "malform_binary": b"Quillmere Side File 1\n\x00\xff=\xfe\n\x80\x80=\x01\nRingState=3 0 3",
    }


def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def hourly_header(version=1):
    head = b"QUILLMERE HOURLY" + struct.pack("<III", version, 144, 32) + bytes(32)
    return head + struct.pack("<I", crc32c(head))


def hour(start, flags=0, failure_ms=0):
    body = struct.pack("<HHIq", 1, flags, 1 if failure_ms else 0, start)
    body += struct.pack("<10I", 3600000, failure_ms, 0, 0, 0, 0, failure_ms, 0, 360, failure_ms // 10000)
    body += struct.pack("<QI", 360 * 900, 360) + struct.pack("<32H", *([0] * 7 + [360] + [0] * 24)) + bytes(8)
    return body + struct.pack("<I", crc32c(body))


def aggregate_seeds():
    start = 1714521600
    three = hour(start) + hour(start + 3600, 0, 1800000) + hour(start + 7200, 2)
    return {
        "valid_three": hourly_header() + three,
        "valid_records_alone": three,
        "edge_header_only": hourly_header(),
        "edge_later_version": hourly_header(2) + three,
        "malform_cut": hourly_header() + three[:-20],
        "malform_flipped": hourly_header() + three[:150] + bytes([three[150] ^ 0x40]) + three[151:],
        "malform_out_of_order": hourly_header() + hour(start + 3600) + hour(start),
    }


if __name__ == "__main__":
    for name, data in SEEDS.items():
        (HERE / ("seed_reply_" + name)).write_bytes(data)
    for name, data in group_load_seeds().items():
        (HERE / ("seed_group_load_" + name)).write_bytes(data)
    for name, data in side_text_seeds().items():
        (HERE / ("seed_side_text_" + name)).write_bytes(data)
    for name, data in aggregate_seeds().items():
        (HERE / ("seed_aggregate_" + name)).write_bytes(data)
