#!/usr/bin/python3
"""Receive rate of Orlaine's FTP server beside pyftpdlib and vsftpd.

All three servers run on this machine on free loopback ports and store
into folders of one file system; the same ftplib client sends each the
same files in passive binary mode, the data going out with sendfile():
  small     many small files in one logged-in session
  per-login the same files, one connection and log-in each (how the
            Orlaines of other PCs send)
  large     a few large files in one session, the server's resident memory
            sampled meanwhile
Rounds alternate between the servers, each round starting with the next;
each figure is the median of the rounds. Where eatmydata is installed a
second Orlaine runs with its flush to disk made a no-op, to show what the
flush costs. Every received file is checked against its source (size and
SHA-256); the large ones are deleted once checked, the small ones at the
end. Writes a Markdown table and exits 1 when Orlaine misses a target.
"""
import argparse
import ctypes
import datetime
import ftplib
import hashlib
import os
import platform
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
USER, PASSWORD = b"bench", b"Bench-2718"
MB = 1024 * 1024
# Orlaine's memory may grow this much while it receives the large files
# (a tenth of a file of 100 MB): far below what holding a file would take.
RSS_GROWTH_LIMIT_MB = 10.0
# Makes fsync and fdatasync no-ops: an Orlaine run under it shows what its
# flush of each file to disk costs.
EATMYDATA = "/usr/bin/eatmydata"


def die_with_parent():
    # A server outlives no driver, however the driver ends.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_greeting(port, process, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("server ended with %s before it listened" % process.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                if s.recv(64).startswith(b"220"):
                    return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("no FTP greeting on port %d" % port)


def proc_fields(pid, name):
    """The fields of /proc/<pid>/<name> ("stat": those after the command
    name); none once the process has gone."""
    try:
        with open("/proc/%s/%s" % (pid, name)) as f:
            return f.read().rsplit(")", 1)[-1].split()
    except OSError:
        return []


def process_tree(root):
    """The pid and every descendant (vsftpd forks one per session)."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        for ppid in proc_fields(entry, "stat")[1:2]:
            children.setdefault(int(ppid), []).append(int(entry))
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(children.get(pid, []))
    return pids


def tree_rss_kb(root):
    pages = sum(int(v) for pid in process_tree(root) for v in proc_fields(pid, "statm")[1:2])
    return pages * os.sysconf("SC_PAGE_SIZE") // 1024


def tree_cpu_seconds(root):
    """User and system time of the tree, ended children it waited for included."""
    ticks = sum(int(v) for pid in process_tree(root) for v in proc_fields(pid, "stat")[11:15])
    return ticks / os.sysconf("SC_CLK_TCK")


class RssSampler:
    def __init__(self, pid, period=0.02):
        self.pid, self.period, self.samples = pid, period, []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.samples.append(tree_rss_kb(self.pid))
            self._stop.wait(self.period)

    def __enter__(self):
        self.samples.append(tree_rss_kb(self.pid))
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.samples.append(tree_rss_kb(self.pid))


class Server:
    name = ""
    user, password = USER.decode(), PASSWORD.decode()

    inbox_folder = "in"

    def __init__(self, work):
        self.work = os.path.join(work, self.name.replace(" ", "-"))
        self.inbox = os.path.join(self.work, self.inbox_folder)
        os.makedirs(self.inbox)
        self.process, self.port = None, 0

    def launch(self, argv, env=None, stdout=subprocess.DEVNULL):
        self.process = subprocess.Popen(argv, env=env, stdout=stdout, stderr=subprocess.DEVNULL,
                                        preexec_fn=die_with_parent)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Orlaine(Server):
    name = "Orlaine"
    inbox_folder = "Sync/In"

    def __init__(self, work, program, wrapper=None):
        if wrapper:
            self.name = "Orlaine without the flush"
        super().__init__(work)
        self.program, self.home, self.wrapper = program, self.work, wrapper

    def start(self):
        self.port = free_port()
        for folder in ("Temp", "System"):
            os.makedirs(os.path.join(self.home, folder), exist_ok=True)
        with open(os.path.join(self.home, "sync.ini"), "wb") as f:
            f.write(b"[FTP]\r\nFtpUser=" + USER + b"\r\nFtpPassword=" + PASSWORD + b"\r\nPort=%d\r\n"
                    b"ServerAddress=127.0.0.1\r\n" % self.port)
        env = dict(os.environ, ZEK1_HOME=self.home, QT_QPA_PLATFORM="offscreen",
                   ZEK1_MACHINE_KEY=os.path.join(self.home, "machine.key"))
        self.launch(([self.wrapper] if self.wrapper else []) + [self.program], env)
        wait_for_greeting(self.port, self.process)

    def stop(self):
        # The host's shutdown flag: the way Orlaine is meant to end.
        if self.process and self.process.poll() is None:
            open(os.path.join(self.home, "Temp", "co49430.qgf"), "wb").close()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                pass
        super().stop()

    def errors(self):
        try:
            with open(os.path.join(self.home, "System", "Orlaine.err"), "rb") as f:
                return f.read().decode("latin-1").splitlines()
        except FileNotFoundError:
            return []


class Pyftpdlib(Server):
    name = "pyftpdlib"

    def start(self):
        self.launch(["/usr/bin/python3", os.path.join(SOURCE, "tools", "ftppeer", "ftp_peer.py"), "--address",
                     "127.0.0.1", "--root", self.inbox, "--user", self.user, "--password", self.password,
                     "--lifetime", "86400"], stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        if not line.startswith("PORT "):
            raise RuntimeError("pyftpdlib did not start: %r" % line)
        self.port = int(line.split()[1])
        wait_for_greeting(self.port, self.process)


class Vsftpd(Server):
    name = "vsftpd"
    user, password = "anonymous", "bench@"

    def start(self):
        self.port = free_port()
        config = os.path.join(self.work, "vsftpd.conf")
        with open(config, "w") as f:
            f.write("listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_address=127.0.0.1\nlisten_port=%d\n"
                    "anonymous_enable=YES\nanon_upload_enable=YES\nwrite_enable=YES\nno_anon_password=YES\n"
                    "local_enable=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\nanon_root=%s\n"
                    "max_per_ip=0\nmax_clients=0\n" % (self.port, self.inbox))
        self.launch(["/usr/sbin/vsftpd", config])
        wait_for_greeting(self.port, self.process)


def connect(server):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", server.port, timeout=60)
    ftp.login(server.user, server.password)
    ftp.voidcmd("TYPE I")
    return ftp


def store(ftp, name, path):
    conn = ftp.transfercmd("STOR " + name)
    with conn, open(path, "rb") as f:
        conn.sendfile(f)
    ftp.voidresp()


def hash_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(MB):
            digest.update(chunk)
    return digest.hexdigest()


class FileSet:
    def __init__(self, folder, names_sizes, seed):
        os.makedirs(folder)
        self.paths, self.digests, self.bytes = {}, {}, 0
        rng = random.Random(seed)
        for name, size in names_sizes:
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                left = size
                while left:
                    n = min(left, 4 * MB)
                    f.write(rng.randbytes(n))
                    left -= n
            self.paths[name], self.digests[name] = path, hash_file(path)
            self.bytes += size

    def check(self, inbox, prefix, delete):
        """Files missing or not the source, byte for byte."""
        bad = 0
        for name, digest in self.digests.items():
            path = os.path.join(inbox, prefix + name)
            if not os.path.isfile(path) or hash_file(path) != digest:
                bad += 1
            if delete and os.path.exists(path):
                os.remove(path)
        return bad


def fdatasync_ms(folder, count=100, size=8192):
    """Median time this file system takes to make a new small file durable:
    what a server that flushes each file before its 226 pays per file."""
    times, block = [], os.urandom(size)
    for i in range(count):
        with open(os.path.join(folder, "sync%d" % i), "wb") as f:
            f.write(block)
            f.flush()
            t0 = time.perf_counter()
            os.fdatasync(f.fileno())
            times.append(time.perf_counter() - t0)
    return 1000 * statistics.median(times)


def flushed_write_mb_s(folder, source, rounds=3):
    """How fast this file system takes a large file and flushes it to disk:
    the most a server that flushes each file before its 226 can receive."""
    rates = []
    for i in range(rounds):
        path = os.path.join(folder, "flushed%d" % i)
        t0 = time.perf_counter()
        with open(source, "rb") as src, open(path, "wb") as dst:
            shutil.copyfileobj(src, dst, MB)
            dst.flush()
            os.fdatasync(dst.fileno())
        rates.append(os.path.getsize(path) / MB / (time.perf_counter() - t0))
        os.remove(path)
    return statistics.median(rates)


def run_phase(server, files, phase, prefix):
    """One round: seconds, server CPU seconds, RSS samples (kB)."""
    ftp = None if phase == "per-login" else connect(server)
    cpu0 = tree_cpu_seconds(server.process.pid)
    sampler = RssSampler(server.process.pid) if phase == "large" else None
    if sampler:
        sampler.__enter__()
    t0 = time.perf_counter()
    for name, path in files.paths.items():
        if ftp is None:
            one = connect(server)
            store(one, prefix + name, path)
            one.quit()
        else:
            store(ftp, prefix + name, path)
    seconds = time.perf_counter() - t0
    if sampler:
        sampler.__exit__()
    cpu = tree_cpu_seconds(server.process.pid) - cpu0
    if ftp is not None:
        ftp.quit()
    return seconds, cpu, sampler.samples if sampler else []


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    system = platform.system()
    try:
        with open("/etc/os-release") as f:
            system = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l).get("PRETTY_NAME", system).strip('"')
    except OSError:
        pass
    return "%d cores online (%s), %s" % (os.cpu_count(), model, system)


PHASES = ("small", "per-login", "large")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orlaine", default=os.path.join(SOURCE, "build", "sync", "Orlaine"))
    parser.add_argument("--small-files", type=int, default=1000)
    parser.add_argument("--small-max-kb", type=int, default=16, help="small files are 1 byte to this many kB")
    parser.add_argument("--large-files", type=int, default=5)
    parser.add_argument("--large-mb", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=3, help="rounds per server; the median counts")
    parser.add_argument("--quick", action="store_true", help="100 small files, 5 of 10 MB, one round")
    parser.add_argument("--work", default=None, help="folder for the files (default: a new one in /tmp)")
    parser.add_argument("--out", default=os.path.join(SOURCE, "bench", "results", "orlaine.md"))
    args = parser.parse_args()
    if args.quick:
        args.small_files, args.large_mb, args.rounds = 100, 10, 1

    work = tempfile.mkdtemp(prefix="orlaine-bench-", dir=args.work)
    servers = []
    try:
        rng = random.Random(25)
        sizes = [rng.randint(1, args.small_max_kb * 1024) for _ in range(args.small_files)]
        small = FileSet(os.path.join(work, "small"), [("S%04d.dat" % i, n) for i, n in enumerate(sizes)], 1)
        large = FileSet(os.path.join(work, "large"),
                        [("L%d.dat" % i, args.large_mb * MB) for i in range(args.large_files)], 2)
        servers = [Orlaine(work, args.orlaine), Pyftpdlib(work), Vsftpd(work)]
        if os.path.exists(EATMYDATA):
            servers.append(Orlaine(work, args.orlaine, wrapper=EATMYDATA))
        for s in servers:
            s.start()
        runs = {(s.name, p): [] for s in servers for p in PHASES}
        kept = {s.name: set() for s in servers}
        for phase, files in zip(PHASES, (small, small, large)):
            for r in range(args.rounds):
                # Small files stay until the end under names of their own:
                # on a file system without a journal ext4 makes every new
                # file look past the inodes freed in the last half minute.
                prefix = "%s%d-" % (phase[0], r)
                for s in servers[r % len(servers):] + servers[:r % len(servers)]:
                    seconds, cpu, rss = run_phase(s, files, phase, prefix)
                    bad = files.check(s.inbox, prefix, delete=phase == "large")
                    if phase != "large":
                        kept[s.name].update(prefix + n for n in files.paths)
                    runs[(s.name, phase)].append((seconds, cpu, rss, bad))
                    print("%-22s %-9s round %d: %.2f s, server CPU %.2f s, %d bad"
                          % (s.name, phase, r + 1, seconds, cpu, bad), flush=True)
        strays = {s.name: sorted(set(os.listdir(s.inbox)) - kept[s.name]) for s in servers}
        errors = servers[0].errors()
        sync_ms = fdatasync_ms(work)
        flushed = flushed_write_mb_s(work, next(iter(large.paths.values())))
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)

    names = [s.name for s in servers]
    ok = report(args, names, runs, strays, small, large, errors, sync_ms, flushed)
    return 0 if ok else 1


def report(args, names, runs, strays, small, large, errors, sync_ms, flushed):
    med = lambda key, i: statistics.median(r[i] for r in runs[key])
    rate, cpu = {}, {}
    for n in names:
        rate[(n, "small")] = len(small.paths) / med((n, "small"), 0)
        rate[(n, "per-login")] = len(small.paths) / med((n, "per-login"), 0)
        rate[(n, "large")] = large.bytes / MB / med((n, "large"), 0)
        cpu[(n, "small")] = 1000 * med((n, "small"), 1) / len(small.paths)
        cpu[(n, "per-login")] = 1000 * med((n, "per-login"), 1) / len(small.paths)
        cpu[(n, "large")] = med((n, "large"), 1) / (large.bytes / MB) * 100

    def rss_figures(n):
        samples = [r[2] for r in runs[(n, "large")]]
        return (max(s[0] for s in samples) / 1024, max(max(s) for s in samples) / 1024,
                max(s[-1] for s in samples) / 1024)

    rss = {n: rss_figures(n) for n in names}
    bad = {n: sum(r[3] for p in PHASES for r in runs[(n, p)]) for n in names}
    mine, refs, extra = names[0], names[1:3], names[3:]

    lines = ["# Orlaine's FTP server receiving (ftp_receive.py)", ""]
    lines.append("- date: " + datetime.datetime.now().isoformat(timespec="seconds"))
    lines.append("- machine: %s; load average at the end %s"
                 % (machine(), " ".join(open("/proc/loadavg").read().split()[:3])))
    lines.append("- load: small: %d files of 1 byte to %d kB (%.1f MB in all); large: %d files of %d MB; "
                 "%d round(s) per server, alternating, the median counts"
                 % (len(small.paths), args.small_max_kb, small.bytes / MB, len(large.paths), args.large_mb,
                    args.rounds))
    fs = subprocess.run(["findmnt", "-no", "FSTYPE,OPTIONS", "--target", tempfile.gettempdir()],
                        capture_output=True, text=True).stdout.split()
    lines.append("- client: Python ftplib on loopback, passive binary, data sent with sendfile(); every server's "
                 "folder on one file system (%s)" % " ".join(fs[:1]))
    lines.append("")
    header = [mine] + refs + ["%s / %s" % (mine, r) for r in refs] + extra
    lines.append("| figure | " + " | ".join(header) + " |")
    lines.append("|---|" + "---:|" * len(header))

    def row(label, values, fmt, ratio=True):
        cells = [fmt % values[n] for n in [mine] + refs]
        cells += ["%.2fx" % (values[mine] / values[r]) if ratio and values[r] else "" for r in refs]
        cells += [fmt % values[n] for n in extra]
        lines.append("| %s | %s |" % (label, " | ".join(cells)))

    row("small files in one session, files/s", {n: rate[(n, "small")] for n in names}, "%.0f")
    row("small files in one session, server CPU per file, ms", {n: cpu[(n, "small")] for n in names}, "%.2f")
    row("small files, a log-in each, files/s", {n: rate[(n, "per-login")] for n in names}, "%.0f")
    row("small files, a log-in each, server CPU per file, ms", {n: cpu[(n, "per-login")] for n in names}, "%.2f")
    row("large files, MB/s", {n: rate[(n, "large")] for n in names}, "%.0f")
    row("large files, server CPU per 100 MB, s", {n: cpu[(n, "large")] for n in names}, "%.3f")
    row("server RSS as the large files began, MB", {n: rss[n][0] for n in names}, "%.1f", False)
    row("server peak RSS while receiving them, MB", {n: rss[n][1] for n in names}, "%.1f", False)
    row("server RSS once they were in, MB", {n: rss[n][2] for n in names}, "%.1f", False)
    row("files missing or not byte for byte the source", bad, "%d", False)
    row("other files left in the receiving folder", {n: len(strays[n]) for n in names}, "%d", False)

    targets = []
    for label, phase, unit in (("small files in one session", "small", "files/s"),
                               ("small files, a log-in each", "per-login", "files/s"),
                               ("large files", "large", "MB/s")):
        targets.append(("%s: at least the rate of %s" % (label, " and of ".join(refs)),
                        "%.0f %s against %s" % (rate[(mine, phase)], unit,
                                                " and ".join("%.0f (%s)" % (rate[(r, phase)], r) for r in refs)),
                        all(rate[(mine, phase)] >= rate[(r, phase)] for r in refs)))
    start, peak, end = rss[mine]
    targets.append(("%s's memory flat while receiving the large files (peak and end within %.0f MB of the start)"
                    % (mine, RSS_GROWTH_LIMIT_MB),
                    "%.1f MB at the start, peak %.1f MB, %.1f MB at the end" % (start, peak, end),
                    peak - start <= RSS_GROWTH_LIMIT_MB and end - start <= RSS_GROWTH_LIMIT_MB))
    targets.append(("every file received whole and correct, nothing else left",
                    "%d missing or wrong, %d other files" % (bad[mine], len(strays[mine])),
                    bad[mine] == 0 and not strays[mine]))
    targets.append(("no line in %s's error file" % mine, "%d lines" % len(errors), not errors))

    lines += ["", "## Targets", "", "| target | measured | result |", "|---|---|---|"]
    lines += ["| %s | %s | %s |" % (t, m, "met" if good else "MISSED") for t, m, good in targets]
    lines += ["", "## Notes", ""]
    lines.append("- rate: files (or MB) over the time from the first STOR sent to the last 226 received; "
                 "the log-in of a session is outside it, the log-ins of \"a log-in each\" inside.")
    lines.append("- server CPU: user and system time of the server's process tree over the same time "
                 "(vsftpd: its listener and the session processes it forks).")
    lines.append("- RSS: the server's process tree sampled every 20 ms; the highest figure of the rounds.")
    lines.append("- Orlaine keeps each upload in a temporary file, flushes it to disk (fdatasync) once the data "
                 "connection has closed and only then puts it in place and answers 226: after a crash there is "
                 "the earlier file or the new one whole, never a part. pyftpdlib "
                 "and vsftpd write into the final file as the data arrives and flush nothing.")
    lines.append("- this file system's fdatasync of a new 8 kB file: median %.2f ms (measured after the rounds), "
                 "so at most %.0f files/s for a server that flushes each file before its 226."
                 % (sync_ms, 1000 / sync_ms if sync_ms else 0))
    lines.append("- this file system copying one large file from the page cache and flushing it: median %.0f MB/s, "
                 "the ceiling for a server that flushes each file before its 226." % flushed)
    if extra:
        lines.append("- %s: the same Orlaine with fsync and fdatasync made no-ops (eatmydata), for what the "
                     "flush costs; no target." % extra[0])
    for line in errors[:5]:
        lines.append("- %s.err: %s" % (mine, line))
    text = "\n".join(lines) + "\n"
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)
    print(text)
    return all(good for _, _, good in targets)


if __name__ == "__main__":
    sys.exit(main())
