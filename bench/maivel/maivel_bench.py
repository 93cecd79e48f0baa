#!/usr/bin/python3
"""Maivel's benchmark: a history report and the latency of an event mail.

report: a day of history (yesterday's History/EmlCache/<day>.hix, made by
tools/hixgen) asked for by the host (zek1host, an MTX report request 701 for
one routing group, as CSV), built by Maivel and mailed to aiosmtpd
(tools/smtppeer); timed from the request to the mail's arrival, beside
reference_report.py writing the same CSV from the same file. The CSV Maivel
mailed must equal the reference's byte for byte.

latency: "EMX:" records handed to Maivel by the host, one at a time at
random moments, each timed to its mail's arrival; compared with the send
engine's own pacing (its timer waits) plus 100 ms. Run twice: with the
engine's real timers, and with them a hundred times faster
(ZEK1_TIMER_SCALE=0.01), where the pacing is small enough for Maivel's own
work to show.

Writes bench/results/maivel.md; exits 1 when a target is missed.
"""
import argparse
import datetime
import email
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, os.environ.get("ZEK1_BUILD_DIR", "build"))
PYTHON = "/usr/bin/python3"
STARTED = b'LOG 0 kind=9 op=3 "EML NWM started'
COMPANY = "Harbour Hospital"
FOOTER = "Ring 555 0100"
TITLE = "ZEK1"  # the edition title of OEM handle 0, in the report's footer

# The send engine's timers (EML_NWM/SmtpSendEngine): an idle tick every
# 2000 ms logs in, the tick 1000 ms after a log-in sends, and the tick
# 3000 ms after a send sends the next or logs out. So an event waits at
# most 3000 ms for the timers, whichever state it finds.
PACING_MS = 3000
SLACK_MS = 100
RSS_LIMIT_MB = 100
TIME_RATIO_LIMIT = 2.0


class Peer:
    """A child process whose output lines are kept with their arrival time."""

    def __init__(self, args, env=None, stdin=False):
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append((time.monotonic(), line.rstrip(b"\n")))
                self.cond.notify_all()

    def wait(self, prefix, timeout, start=0):
        """The first line from index start that begins with prefix: (index, line)."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(start, len(self.lines)):
                    if self.lines[i][1].startswith(prefix):
                        return i, self.lines[i][1]
                start = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise RuntimeError("no %r within %s s" % (prefix, timeout))
                self.cond.wait(left)

    def count(self):
        with self.cond:
            return len(self.lines)

    def say(self, line):
        self.proc.stdin.write(line + b"\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            if self.proc.stdin:
                self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Mails:
    """tools/smtppeer: an aiosmtpd server on a free loopback port."""

    def __init__(self):
        self.peer = Peer([PYTHON, os.path.join(ROOT, "tools/smtppeer/smtppeer.py")], stdin=True)
        self.port = int(self.peer.wait(b"READY ", 20)[1].split()[1])
        self.seen = 0

    def next(self, timeout):
        """The next mail received: its JSON fields, "at" its arrival."""
        i, line = self.peer.wait(b"MESSAGE ", timeout, self.seen)
        self.seen = i + 1
        return json.loads(line[8:])


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0  # kB to MB
    return 0.0


def proc_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class System:
    """A program folder with zek1host and Maivel running in it."""

    def __init__(self, folder, smtp_port, scale):
        self.folder = folder
        write(folder, "DAVUdi.ini", "[SetUp]\r\nDebug=0\r\n[Email]\r\nSMTPServer=127.0.0.1\r\nSMTPPort=%d\r\n"
              "From=maivel@site.org\r\nSMTPAuthorisation=0\r\nTLSPrivacy=0\r\nMultiple=0\r\nFooter=%s\r\n"
              % (smtp_port, FOOTER))
        env = dict(os.environ, ZEK1_HOME=folder, ZEK1_TIMER_SCALE=str(scale),
                   ZEK1_MACHINE_KEY=os.path.join(folder, "keys", "machine.key"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        self.host = Peer([os.path.join(BUILD, "tools/zek1host/zek1host"), "--home", folder, "--channel", "0=507",
                          "--poll-ms", "50", "--quiet-polls"], env=env, stdin=True)
        self.host.wait(b"READY", 20)
        self.maivel = subprocess.Popen([os.path.join(BUILD, "EML_NWM/Maivel")], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.host.wait(STARTED, 30)
        self.banner = len(self.errors())

    def stop(self):
        self.host.say(b"send 0 NWM:END")
        try:
            self.maivel.wait(10)
        except subprocess.TimeoutExpired:
            self.maivel.kill()
            self.maivel.wait()
        self.host.say(b"quit")
        self.host.stop()

    def errors(self):
        """The error file; after start-up, the lines added since."""
        path = os.path.join(self.folder, "System", "EMLNWM.Err")
        text = open(path, "rb").read() if os.path.exists(path) else b""
        return text[getattr(self, "banner", 0):]


def write(folder, name, text):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="cp1252", newline="") as f:
        f.write(text)


def routing(folder):
    """Group 1 takes reports only, every event; group 2 takes every event."""
    write(folder, "EmailDat/Email.Dat", "[1]\r\nName=Reports\r\nEnabled=1\r\n[2]\r\nName=Alarms\r\nEnabled=1\r\n")
    write(folder, "EmailDat/Email.001", "[Options]\r\nFilter=\r\nReports=1\r\n[Email]\r\nADDR001=reports@site.org\r\n")
    write(folder, "EmailDat/Email.002", "[Options]\r\nFilter=\r\nHTML=1\r\n[Email]\r\nADDR001=desk@site.org\r\n")
    write(folder, "E_Main.Ini", "[GeneralSetup]\r\nCompanyName=%s\r\n" % COMPANY)


def history(folder, records):
    """Yesterday's history cache file of that many records through tools/hixgen."""
    rnd = random.Random(25)
    events = ["FIRE ALARM", "FAULT ZONE", "SMOKE, HEAVY", 'DOOR "B" OPEN', "PRE-ALARM", "SUPERVISORY",
              "POWER FAULT", "ISOLATED"]
    places = ["Main Hall", "Caf\\xE9 \\xC4rea", "Plant room, level -1", "Ward 7 East", "Stairs B"]
    lines = []
    for i in range(records):
        second = i * 86400 // records
        lines.append("%d-%d-%d|%02d:%02d:%02d|%s %d|%s|Node %d|%s|%s|%d|%d" % (
            rnd.randint(1, 250), rnd.randint(0, 127), rnd.randint(0, 255), second // 3600, second // 60 % 60,
            second % 60, rnd.choice(events), rnd.randint(1, 9999), rnd.choice(places), rnd.randint(1, 64),
            "Floor %d" % rnd.randint(0, 9) if i % 5 == 0 else "", "Room %d" % i if i % 10 == 0 else "",
            rnd.choice([0, 16777215]), rnd.choice([255, 65535, 16777215])))
    out = subprocess.run([PYTHON, os.path.join(ROOT, "tools/hixgen/hixgen.py"), "--home", folder, "--days-ago", "1"],
                         input="\n".join(lines).encode(), capture_output=True, check=True)
    return out.stdout.decode().strip()


def attachment(mail):
    message = email.message_from_bytes(mail["data"].encode("latin-1"))
    for part in message.walk():
        if part.get_filename() == "Report.csv":
            return part.get_payload(decode=True)
    return None


def run_reference(hix, out):
    """The reference's wall time, CPU time and peak RSS (MB)."""
    start = time.monotonic()
    proc = subprocess.Popen([PYTHON, os.path.join(ROOT, "bench/maivel/reference_report.py"), "--out", out,
                             "--system", COMPANY, "--title", TITLE, "--footer", FOOTER, hix])
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("the reference script failed")
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def report_row(args, work, mails):
    folder = os.path.join(work, "report")
    routing(folder)
    hix = history(folder, args.records)
    system = System(folder, mails.port, 0.01)
    try:
        idle_rss = proc_status(system.maivel.pid, "VmHWM")
        runs, reference = [], []
        out = os.path.join(work, "reference.csv")
        # Maivel's requests and the reference's runs take turns, so a change
        # in the machine's load falls on both.
        for _ in range(args.repeats):
            cpu0 = proc_cpu(system.maivel.pid)
            wall0, start = time.time(), time.monotonic()
            system.host.say(b"mtx 0 action=11 sub=701 p1=1 p2=0 p3=1")
            mail = mails.next(args.timeout)
            built = os.stat(os.path.join(folder, "Temp", "Report.csv")).st_mtime - wall0
            runs.append({"time": mail["at"] - start, "built": built, "cpu": proc_cpu(system.maivel.pid) - cpu0,
                         "csv": attachment(mail)})
            reference.append(run_reference(hix, out))
        peak = proc_status(system.maivel.pid, "VmHWM")
        errors = system.errors()
    finally:
        system.stop()
    with open(out, "rb") as f:
        expected = f.read()
    mismatch = [i for i, r in enumerate(runs) if r["csv"] != expected]
    if mismatch:
        got = runs[mismatch[0]]["csv"] or b""
        with open(os.path.join(work, "maivel.csv"), "wb") as f:
            f.write(got)
        print("maivel_bench: the mailed CSV differs from the reference's; both kept in", work, file=sys.stderr)
    return {"runs": runs, "reference": reference, "peak": peak, "idle": idle_rss, "equal": not mismatch,
            "csv_bytes": len(expected), "rows": expected.count(b"\r\n"), "errors": errors.count(b"\n")}


def emx(text):
    fields = ["05/11/2012", "09:00", text, "16777215", "255", "Main Hall", "1-3-6/0", "", "North Wing"] + [""] * 7
    return ("send 0 EMX:" + "\\xCA".join(fields) + "\\xCA").encode()


def latency_row(args, work, mails, scale, count, name):
    folder = os.path.join(work, name)
    routing(folder)
    system = System(folder, mails.port, scale)
    rnd = random.Random(7)
    pacing = PACING_MS * scale / 1000.0
    times, wrong = [], 0
    try:
        time.sleep(pacing)
        for i in range(count):
            text = "FIRE ALARM %05d" % i
            start = time.monotonic()
            system.host.say(emx(text))
            mail = mails.next(max(args.timeout, 3 * pacing))
            times.append((mail["at"] - start) * 1000)
            if not email.message_from_string(mail["data"])["Subject"].endswith(text):
                wrong += 1
            # The next record at a random point of the engine's cycle.
            time.sleep(rnd.uniform(0, 2 * pacing))
        # A mail sent twice would arrive within the engine's next cycles.
        time.sleep(2 * pacing + 0.5)
        extra = mails.peer.count() - mails.seen
        mails.seen += extra
        errors = system.errors()
        rss = proc_status(system.maivel.pid, "VmHWM")
    finally:
        system.stop()
    times.sort()
    return {"name": name, "scale": scale, "count": count, "wrong": wrong, "extra": extra, "pacing_ms": PACING_MS * scale,
            "p50": statistics.median(times), "p99": times[min(len(times) - 1, int(0.99 * len(times)))],
            "max": times[-1], "min": times[0], "mean": statistics.fmean(times), "rss": rss,
            "errors": errors.count(b"\n")}


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    distro = platform.platform()
    if os.path.exists("/etc/os-release"):
        with open("/etc/os-release") as f:
            distro = dict(l.rstrip().split("=", 1) for l in f if "=" in l).get("PRETTY_NAME", distro).strip('"')
    return "%d cores online (%s), %s" % (os.cpu_count(), model, distro)


def ratio(a, b):
    return "%.1fx" % (a / b) if b > 0 else "-"


def table(args, report, latencies):
    med = lambda xs: statistics.median(xs)
    r_time = med([r["time"] for r in report["runs"]])
    r_built = med([r["built"] for r in report["runs"]])
    r_cpu = med([r["cpu"] for r in report["runs"]])
    ref_time = med([r[0] for r in report["reference"]])
    ref_cpu = med([r[1] for r in report["reference"]])
    ref_rss = max(r[2] for r in report["reference"])
    per_record = (report["peak"] - report["idle"]) * 1024 / args.records  # KB
    out = ["# Maivel (bench/maivel)", "",
           "- date: %s" % datetime.datetime.now().isoformat(timespec="seconds"),
           "- machine: %s; load average at the end %s" % (machine(), " ".join(open("/proc/loadavg").read().split()[:3])),
           "- report: %d history records (yesterday, one file), report 701 as CSV for one group with an empty filter; "
           "%d request(s), medians shown; engine timers at 0.01 (ZEK1_TIMER_SCALE)" % (args.records, args.repeats),
           "- latency: one \"EMX:\" record at a time, the next at a random moment within twice the pacing "
           "after the last mail; one HTML mail per record", "",
           "## Report", "",
           "| figure | Maivel | reference script | Maivel / reference |", "|---|---:|---:|---:|",
           "| request to mail received (Maivel), script run (reference), s | %.3f | %.3f | %s |"
           % (r_time, ref_time, ratio(r_time, ref_time)),
           "| request to CSV written, s | %.3f | %.3f | %s |" % (r_built, ref_time, ratio(r_built, ref_time)),
           "| CPU, s | %.3f | %.3f | %s |" % (r_cpu, ref_cpu, ratio(r_cpu, ref_cpu)),
           "| peak RSS, MB | %.1f | %.1f | %s |" % (report["peak"], ref_rss, ratio(report["peak"], ref_rss)),
           "| peak RSS before the first request, MB | %.1f | - | |" % report["idle"],
           "| CSV rows, bytes | %d, %d | %d, %d | |" % (report["rows"], report["csv_bytes"], report["rows"],
                                                      report["csv_bytes"]),
           "| CSV mailed equal to the reference's | %s | | |" % ("yes" if report["equal"] else "NO"),
           "| request times, s | %s | %s | |" % (" ".join("%.3f" % r["time"] for r in report["runs"]),
                                               " ".join("%.3f" % r[0] for r in report["reference"])),
           "| new error-file lines | %d | - | |" % report["errors"], "",
           "## Latency: \"EMX:\" record to mail received", "",
           "| timers | records | mails right | mails more | p50, ms | p99, ms | max, ms | min, ms | pacing bound, ms | "
           "max / (pacing + 100 ms) | peak RSS, MB | new error-file lines |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for l in latencies:
        out.append("| %s (scale %g) | %d | %d | %d | %.1f | %.1f | %.1f | %.1f | %.0f | %.2f | %.1f | %d |" % (
            l["name"], l["scale"], l["count"], l["count"] - l["wrong"], l["extra"], l["p50"], l["p99"], l["max"],
            l["min"], l["pacing_ms"], l["max"] / (l["pacing_ms"] + SLACK_MS), l["rss"], l["errors"]))
    targets = [("report within %gx the reference's time" % TIME_RATIO_LIMIT,
                "%.3f s against %.3f s (%s)" % (r_time, ref_time, ratio(r_time, ref_time)),
                r_time <= TIME_RATIO_LIMIT * ref_time),
               ("report: Maivel's peak RSS under %d MB" % RSS_LIMIT_MB,
                "%.1f MB (%.2f of the limit)" % (report["peak"], report["peak"] / RSS_LIMIT_MB),
                report["peak"] < RSS_LIMIT_MB),
               ("report: the CSV mailed equals the reference's", "%d bytes" % report["csv_bytes"], report["equal"])]
    for l in latencies:
        bound = l["pacing_ms"] + SLACK_MS
        targets.append(("latency, %s: every mail within the pacing plus %d ms" % (l["name"], SLACK_MS),
                        "max %.1f ms against %.0f ms (%.2f); %d of %d mails right, %d more"
                        % (l["max"], bound, l["max"] / bound, l["count"] - l["wrong"], l["count"], l["extra"]),
                        l["max"] <= bound and l["wrong"] == 0 and l["extra"] == 0))
    out += ["", "## Targets", "", "| target | measured | result |", "|---|---|---|"]
    out += ["| %s | %s | %s |" % (t, m, "met" if ok else "MISSED") for t, m, ok in targets]
    out += ["", "## Notes", "",
            "- Maivel's report time runs from the host's request (the line given to zek1host) to the moment "
            "aiosmtpd holds the whole message; it includes the engine's timer waits (at most 30 ms at scale 0.01), "
            "the SMTP log-in and the transfer of the base64 attachment. \"request to CSV written\" ends at "
            "Temp/Report.csv's modification time. The reference's time is its whole run, Python's start included.",
            "- Pacing bound: the longest wait the send engine's timers impose on an event (%d ms at scale 1: "
            "the idle tick every 2000 ms then the sending tick 1000 ms after the log-in, or the 3000 ms after a "
            "send), times the scale." % PACING_MS,
            "- Latency runs from the host's send line to aiosmtpd holding the whole message (smtppeer's \"at\").",
            "- What limits the report's time: Maivel lays every event on the hidden report grid, then writes the "
            "grid as CSV; most of its CPU goes to each record's date and time (local-time conversion) and to the "
            "grid's cells. The rest, up to the mail's arrival, is the SMTP transfer into aiosmtpd (%.3f s). Wall "
            "times on a shared machine vary from request to request (see the request times)." % (r_time - r_built),
            "- What limits the memory: the grid holds the whole report until its CSV is written (%.2f KB a record "
            "above the %.1f MB Maivel needs idle), so a report of about %s records reaches %d MB."
            % (per_record, report["idle"], f"{round((RSS_LIMIT_MB - report['idle']) / per_record * 1024, -3):,.0f}",
               RSS_LIMIT_MB),
            "- What limits the latency: with the real timers, the engine's own waits (up to %d ms); with the fast "
            "ones, the host link, the queue file written on every change, the HTML layout and the SMTP exchange."
            % PACING_MS]
    return "\n".join(out) + "\n", all(ok for _, _, ok in targets)


def main():
    parser = argparse.ArgumentParser(description="Maivel's report and latency benchmark.")
    parser.add_argument("--quick", action="store_true", help="small sizes: 10,000 records, few latency samples")
    parser.add_argument("--records", type=int, default=100000, help="history records in the report's day")
    parser.add_argument("--repeats", type=int, default=3, help="report requests, and reference runs")
    parser.add_argument("--real-records", type=int, default=40, help="latency samples with the real timers")
    parser.add_argument("--fast-records", type=int, default=300, help="latency samples with timers at 0.01")
    parser.add_argument("--timeout", type=float, default=120, help="seconds to wait for a mail")
    parser.add_argument("--out", default=os.path.join(ROOT, "bench/results/maivel.md"))
    args = parser.parse_args()
    if args.quick:
        args.records, args.repeats, args.real_records, args.fast_records = 10000, 1, 3, 30
    work = tempfile.mkdtemp(prefix="maivel-bench-")
    mails = Mails()
    try:
        report = report_row(args, work, mails)
        latencies = [latency_row(args, work, mails, 1.0, args.real_records, "real"),
                     latency_row(args, work, mails, 0.01, args.fast_records, "fast")]
    finally:
        mails.peer.stop()
    text, met = table(args, report, latencies)
    with open(args.out, "w") as f:
        f.write(text)
    print(text)
    if report["equal"]:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
