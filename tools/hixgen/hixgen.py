#!/usr/bin/python3
"""Writes a history cache file of the host (History/EmlCache/<day>.hix) for
tests and the demo: records of 276 bytes, little-endian numbers and
fixed-width Windows-1252 texts padded with zero bytes.

Each line of standard input is one record, fields separated by "|":
    input|time|event|location|node text|location 2|location 3|text colour|back colour
input is node-zone-input (or a plain number, 0 for a record the reader
skips), time is hh:mm:ss on the file's day (or a plain number of seconds
since 1970, 0 or negative to test the reader); the colours are decimal
0xBBGGRR numbers. Texts take \\xHH for any byte. A line "partial N" appends
N bytes that are no whole record. Empty lines and lines starting "#" are
ignored.

    hixgen.py --home DIR [--days-ago N] [--append] < records
    hixgen.py --out FILE --date YYYY-MM-DD < records
Prints the path written.
"""
import argparse
import datetime
import os
import re
import struct
import sys
import time

RECORD = 276


def text_bytes(text):
    return re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode("latin-1"))


def input_number(text):
    parts = text.split("-")
    if len(parts) == 1:
        return int(text)
    node, zone, inp = (int(p) for p in parts)
    return (node << 19) | (zone << 12) | (inp << 4)


def time_value(text, day):
    if ":" not in text:
        return int(text)
    h, m, s = (int(p) for p in text.split(":"))
    return int(time.mktime(datetime.datetime.combine(day, datetime.time(h, m, s)).timetuple()))


def fixed(text, size):
    data = text_bytes(text)
    if len(data) > size:
        raise ValueError(f"text longer than {size} bytes: {text}")
    return data.ljust(size, b"\0")


def record(line, day):
    f = (line.split("|") + [""] * 9)[:9]
    out = bytearray(RECORD)
    struct.pack_into("<i", out, 0, input_number(f[0]))
    struct.pack_into("<i", out, 40, time_value(f[1], day))
    out[56:88] = fixed(f[2], 32)
    out[88:128] = fixed(f[3], 40)
    struct.pack_into("<I", out, 128, int(f[7] or 0) & 0xFFFFFFFF)
    struct.pack_into("<I", out, 132, int(f[8] or 16777215) & 0xFFFFFFFF)
    out[148:180] = fixed(f[4], 32)
    out[188:228] = fixed(f[6], 40)
    out[228:268] = fixed(f[5], 40)
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description="Writes a history cache file (.hix) from record lines on stdin.")
    parser.add_argument("--home", help="program folder: the file goes to History/EmlCache/<day>.hix")
    parser.add_argument("--days-ago", type=int, default=0, help="the file's day, counted back from today")
    parser.add_argument("--out", help="the file to write, instead of --home")
    parser.add_argument("--date", help="the day of the records with --out (YYYY-MM-DD); default today")
    parser.add_argument("--append", action="store_true", help="add to the file instead of replacing it")
    args = parser.parse_args()
    if bool(args.home) == bool(args.out):
        parser.error("give --home or --out")
    if args.out:
        day = datetime.date.fromisoformat(args.date) if args.date else datetime.date.today()
        path = args.out
    else:
        day = datetime.date.today() - datetime.timedelta(days=args.days_ago)
        number = (day - datetime.date(1970, 1, 1)).days
        folder = os.path.join(args.home, "History", "EmlCache")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"{number}.hix")
    data = bytearray()
    for n, line in enumerate(sys.stdin, 1):
        line = line.rstrip("\r\n")
        if not line or line.startswith("#"):
            continue
        try:
            if line.startswith("partial "):
                data += b"\x01" * int(line.split()[1])
            else:
                data += record(line, day)
        except ValueError as e:
            sys.exit(f"hixgen: line {n}: {e}")
    with open(path, "ab" if args.append else "wb") as f:
        f.write(data)
    print(path)


if __name__ == "__main__":
    main()
