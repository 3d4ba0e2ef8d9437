#!/usr/bin/python3
"""Reads an export of Quillmere with Python's csv module and prints what it
holds in a plain form for the test to compare with what was exported.

  read_export_csv.py history FILE   one line per row: "SECONDS|EVENT|RTT|RESULT|RTT-US"
  read_export_csv.py fields FILE    one line per row: the fields in hex, comma-separated

Fails (exit status 1, the reason on stderr) when the file is not strict
UTF-8, when writing the parsed rows back as RFC 4180 (minimal quoting, CR LF)
does not give the very same bytes, or, for a history, when a row's two times
are not the same moment or its local offset is not the one Python's own time
zone rules give for that moment (TZ in the environment).
"""
import csv
import datetime
import io
import sys
import time


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError as error:
        fail("not UTF-8: %s" % error)
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    again = io.StringIO(newline="")
    csv.writer(again, lineterminator="\r\n", quoting=csv.QUOTE_MINIMAL).writerows(rows)
    if again.getvalue() != text:
        fail("not the bytes RFC 4180 gives for these rows")
    if mode == "fields":
        for row in rows:
            print(",".join(field.encode("utf-8").hex() for field in row))
        return
    if rows[0] != ["Time (UTC)", "Time (local)", "Event", "Round trip (ms)", "Result", "Round trip (us)"]:
        fail("header %r" % rows[0])
    for row in rows[1:]:
        if len(row) != 6:
            fail("row of %d fields: %r" % (len(row), row))
        utc = datetime.datetime.strptime(row[0], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
        local = datetime.datetime.fromisoformat(row[1])
        seconds = int(utc.timestamp())
        if int(local.timestamp()) != seconds:
            fail("%s and %s are not the same moment" % (row[0], row[1]))
        if int(local.utcoffset().total_seconds()) != time.localtime(seconds).tm_gmtoff:
            fail("%s: offset %s, the zone says %d s" % (row[1], local.utcoffset(), time.localtime(seconds).tm_gmtoff))
        print("%d|%s|%s|%s|%s" % (seconds, row[2], row[3], row[4], row[5]))


main()
