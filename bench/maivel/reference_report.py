#!/usr/bin/python3
"""What a user would otherwise write for a history report: reads host history
cache files (History/EmlCache/<day>.hix, records of 276 bytes) and writes the
CSV Maivel mails for a routing group with an empty filter (every event kept),
with the same summary and footer rows.

    reference_report.py --out FILE --system NAME --title TITLE [--footer TEXT] HIX...
"""
import argparse
import struct
import time

RECORD = 276


def safe(field):
    """Blanks off both ends, then the text up to its first control byte."""
    field = field.strip(b" ")
    for i, c in enumerate(field):
        if c < 32 or c == 127:
            return field[:i]
    return field


def line(cells):
    out = []
    for c in cells:
        if any(x in c for x in (b",", b'"', b"\r", b"\n")):
            c = b'"' + c.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n").replace(b'"', b'""') + b'"'
        out.append(c)
    return b",".join(out) + b"\r\n"


def events(path):
    with open(path, "rb") as f:
        data = f.read()
    for at in range(0, len(data) - RECORD + 1, RECORD):
        number, = struct.unpack_from("<i", data, at)
        when, = struct.unpack_from("<i", data, at + 40)
        if number == 0 or when <= 0:
            continue
        location = safe(data[at + 88:at + 128])
        for extra in (safe(data[at + 228:at + 268]), safe(data[at + 188:at + 228])):
            if extra:
                location += b"\r\n" + extra
        t = time.localtime(when)
        yield (b"%2d/%02d/%02d" % (t.tm_mday, t.tm_mon, t.tm_year % 100),
               b"%02d:%02d:%02d" % (t.tm_hour, t.tm_min, t.tm_sec),
               safe(data[at + 56:at + 88]), location,
               b"%d-%d-%d" % ((number >> 19) & 0xFFF, (number >> 12) & 0x7F, (number >> 4) & 0xFF))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--system", required=True)
    parser.add_argument("--title", required=True)
    parser.add_argument("--footer", default="")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    enc = lambda s: s.encode("cp1252")
    title = enc(args.title)
    rows = [line([b"Date", b"Time", b"Event Type", b"Location", b"Reference"])]
    for path in args.files:
        rows.extend(line(e) for e in events(path))
    count = f"{len(rows) - 1:,}".encode()
    rows += [line([b"  "] * 5),
             line([b"Events : "] * 2 + [count] * 3),
             line([b"Filtered out : "] * 2 + [b"0"] * 3),
             line([b"System : "] * 2 + [enc(args.system)] * 3),
             line([b"  "] * 5),
             line([b"This in an event email generated automatically by " + title
                   + b". Replies to this email will not be read."] * 5),
             line([b"Please contact the " + title
                   + b" administrator if you wish to be removed from this email list."] * 5)]
    if args.footer:
        rows.append(line([enc(args.footer)] * 5))
    with open(args.out, "wb") as f:
        f.write(b"".join(rows))


if __name__ == "__main__":
    main()
