#!/usr/bin/env python3
"""Two builds of the service side by side on copies of one seeded store, measured in turns.

    pair.py OLD_BIN NEW_BIN LMDB_TOOL WORKDIR [--rounds N] [--seconds S] [--only "3 5 8 6 10"]

The store is seeded once (tools/seed.py) through OLD_BIN, copied, and each build serves its
copy on a port of its own. Each round runs every chosen scenario once on each build, the order
of the two builds swapped from round to round, and each scenario's yardstick beside it, so
that the other jobs of a shared machine weigh on both alike. Prints one table: per scenario
and build, the median of the rounds (and their range), with the ratio the goal is read by.
  3  PATCH +1 log, 1 client: p50, against the p50 of a raw 1-put durable LMDB commit;
  5  PATCH +1 log to 10,000 logs, 1 client: p50;
  8  64 clients adding logs to 64 growing periods: answers/s, against LMDB putting records of
     the periods' mean stored size, 64 per durable commit, over 64 keys (same-bytes ceiling);
  6  GET /api/activity/ with 16 clients, alone and beside 16 clients logging in: reads' p99
     ratio, and logins/s against the cores' bcrypt rate;
  10 RssAnon 10 s after the write scenarios of the round.
Every run is bounded; every process started is ended.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from record_size import mean_record_bytes  # noqa: E402

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BCRYPT_MS = 51  # one bcrypt at cost 10 on one core of this kind of machine


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port):
    end = time.monotonic() + 10
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit("nothing listens on port %d" % port)


def result(text):
    line = next((l for l in text.splitlines() if l.startswith("RESULT")), "RESULT")
    return {k: float(v) for k, v in (kv.split("=") for kv in line.split()[1:])}


class Server:
    def __init__(self, name, binary, store_dir):
        self.name, self.binary, self.dir = name, binary, store_dir
        self.port = free_port()
        os.makedirs(store_dir, exist_ok=True)
        with open(os.path.join(store_dir, "tidewren.yaml"), "w") as f:
            f.write('database:\n  driver: "bolt"\n  path: "%s/tidewren.db"\nusers:\n  allow_register: yes\n'
                    'server:\n  listen: "127.0.0.1:%d"\n  debug: false\n  max_body_bytes: 16777216\n'
                    % (store_dir, self.port))
        self.proc = None

    def start(self):
        self.log = open(os.path.join(self.dir, "server.log"), "a")
        self.proc = subprocess.Popen([self.binary, "--conf", os.path.join(self.dir, "tidewren.yaml")],
                                     stdout=subprocess.DEVNULL, stderr=self.log)
        wait_port(self.port)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def cpu_s(self):
        fields = open("/proc/%d/stat" % self.proc.pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def anon_mib(self):
        for line in open("/proc/%d/status" % self.proc.pid):
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) / 1024.0
        return 0.0


def wrk(server, threads, conns, seconds, script, path, *args):
    cmd = ["wrk", "-t%d" % threads, "-c%d" % conns, "-d%ds" % seconds, "--timeout", "10s",
           "-s", os.path.join(BENCH, "wrk", script), "http://127.0.0.1:%d%s" % (server.port, path), "--"] + list(args)
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def measured(server, *wrk_args):
    """One bounded wrk run, with the server's CPU seconds per answer."""
    cpu = server.cpu_s()
    p = wrk(server, *wrk_args)
    out, _ = p.communicate(timeout=wrk_args[2] + 60)
    r = result(out)
    r["cpu_ms"] = (server.cpu_s() - cpu) * 1000 / max(1, r.get("requests", 0))
    return r


def lmdb(tool, work, commits, per_commit, seconds, value_bytes=200, keys=0):
    out = subprocess.run([tool, os.path.join(work, "raw.db"), str(commits), str(per_commit), str(seconds), str(int(value_bytes)), str(keys)],
                         capture_output=True, text=True, timeout=seconds + 60).stdout
    return {k: float(v) for k, v in (kv.split("=") for kv in out.split())}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("lmdb_tool")
    ap.add_argument("work")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--only", default="3 5 8 6 10")
    a = ap.parse_args()
    want = set(a.only.split())
    seed_dir = os.path.join(a.work, "seed")
    seeder = Server("seed", a.old, seed_dir)
    seeder.start()
    try:
        subprocess.run([sys.executable, os.path.join(BENCH, "tools", "seed.py"), str(seeder.port), seed_dir], check=True, timeout=600,
                       stdout=subprocess.DEVNULL)
    finally:
        seeder.stop()
    cookie = open(os.path.join(seed_dir, "cookie")).read().strip()
    servers = []
    for name, binary in (("old", a.old), ("new", a.new)):
        d = os.path.join(a.work, name)
        os.makedirs(d, exist_ok=True)
        shutil.copy(os.path.join(seed_dir, "tidewren.db"), os.path.join(d, "tidewren.db"))
        s = Server(name, binary, d)
        s.start()
        servers.append(s)
    figures = {}  # (scenario, build or "lmdb") -> list of dicts

    def note(key, r):
        figures.setdefault(key, []).append(r)

    t = lambda n: os.path.join(seed_dir, "targets-%s.txt" % n)
    loads = []
    try:
        for rnd in range(a.rounds):
            order = servers if rnd % 2 == 0 else servers[::-1]
            loads.append(os.getloadavg()[0])
            if "3" in want:
                note(("3", "lmdb"), lmdb(a.lmdb_tool, a.work, 3000, 1, a.seconds))
                for s in order:
                    note(("3", s.name), measured(s, 1, 1, a.seconds, "patch.lua", "/", cookie, t("single"), "1"))
            if "5" in want:
                for s in order:
                    note(("5", s.name), measured(s, 1, 1, a.seconds, "patch.lua", "/", cookie, t("10000"), "1"))
            if "8" in want:
                for s in order:
                    r = measured(s, 64, 64, a.seconds, "patch.lua", "/", cookie, t("grow"), "64", "0", "grow")
                    r["record_bytes"] = mean_record_bytes(s, cookie, t("grow"))
                    note(("8", s.name), r)
                    note(("8", "lmdb-" + s.name), lmdb(a.lmdb_tool, a.work, 100000, 64, a.seconds, r["record_bytes"], 64))
            if "10" in want:
                time.sleep(10)
                for s in order:
                    note(("10", s.name), {"anon_mib": s.anon_mib()})
            if "6" in want:
                for s in order:
                    alone = measured(s, 4, 16, a.seconds, "get.lua", "/api/activity/", cookie)
                    # Another user than the readers': each login adds a session, and a user keeps its latest 1,000.
                    logins = wrk(s, 4, 16, a.seconds + 2, "login.lua", "/api/user/login", "heavy", "benchpass1")
                    time.sleep(1)
                    beside = measured(s, 4, 16, a.seconds, "get.lua", "/api/activity/", cookie)
                    lg = result(logins.communicate(timeout=a.seconds + 60)[0])
                    note(("6", s.name), {"alone_p99_us": alone.get("p99_us", 0), "beside_p99_us": beside.get("p99_us", 0),
                                         "logins": lg.get("rps", 0), "login_errors": lg.get("non2xx", 0) + lg.get("errors", 0)})
    finally:
        for s in servers:
            s.stop()

    def med(key, field, scale=1.0):
        v = [r.get(field, 0) * scale for r in figures.get(key, [])]
        if not v:
            return None, ""
        return statistics.median(v), "%.2f-%.2f" % (min(v), max(v))

    cores = os.cpu_count()
    rows = ["| scenario | figure | old (median, range) | new (median, range) | goal |", "|---|---|---|---|---|"]

    def row(scn, label, field, scale=1.0, unit="", goal=""):
        cells = []
        for b in ("old", "new"):
            m, rng = med((scn, b), field, scale)
            cells.append("" if m is None else "%.2f%s (%s)" % (m, unit, rng))
        rows.append("| %s | %s | %s | %s | %s |" % (scn, label, cells[0], cells[1], goal))

    def ratios(scn, num, den, label, goal, invert=False):
        cells = []
        for b in ("old", "new"):
            rs = []
            for r in figures.get((scn, b), []):
                d = den(r, b, len(rs))
                if d:
                    rs.append(num(r) / d)
            cells.append("%.2f x (%.2f-%.2f)" % (statistics.median(rs), min(rs), max(rs)) if rs else "")
        rows.append("| %s | %s | %s | %s | %s |" % (scn, label, cells[0], cells[1], goal))

    if "3" in want:
        row("3", "PATCH +1 log, 1 client: p50", "p50_us", 0.001, " ms")
        row("3", "server CPU per answer", "cpu_ms", 1, " ms")
        l1 = figures.get(("3", "lmdb"), [])
        ratios("3", lambda r: r.get("p50_us", 0), lambda r, b, i: l1[i]["p50_us"] if i < len(l1) else 0,
               "p50 / raw 1-put commit p50 (same round)", "<= 1.5 x")
    if "5" in want:
        row("5", "PATCH +1 log to 10,000 logs, 1 client: p50", "p50_us", 0.001, " ms", "<= 5 ms")
        row("5", "p99", "p99_us", 0.001, " ms")
        row("5", "server CPU per answer", "cpu_ms", 1, " ms")
    if "8" in want:
        row("8", "64 clients, 64 growing periods: answers/s", "rps")
        row("8", "server CPU per answer", "cpu_ms", 1, " ms")
        row("8", "mean stored record at the end", "record_bytes", 0.001, " KB")
        cells = []
        for b in ("old", "new"):
            m, rng = med(("8", "lmdb-" + b), "puts_per_s")
            cells.append("" if m is None else "%.0f (%s)" % (m, rng))
        rows.append("| 8 | LMDB, puts of that size, 64 per durable commit over 64 keys, right after the build's run: puts/s | %s | %s | |" % tuple(cells))
        ratios("8", lambda r: r.get("rps", 0),
               lambda r, b, i: figures[("8", "lmdb-" + b)][i]["puts_per_s"] if i < len(figures[("8", "lmdb-" + b)]) else 0,
               "answers/s / LMDB same-bytes puts/s", ">= 0.6 x")
    if "10" in want:
        row("10", "RssAnon 10 s after the round's write scenarios", "anon_mib", 1, " MiB", "<= 48 MiB")
    if "6" in want:
        row("6", "GET /api/activity/ c16 p99 alone", "alone_p99_us", 0.001, " ms")
        row("6", "the same beside 16 clients logging in", "beside_p99_us", 0.001, " ms")
        ratios("6", lambda r: r.get("beside_p99_us", 0), lambda r, b, i: r.get("alone_p99_us", 0), "p99 beside / alone", "<= 2 x")
        want_rate = cores * 1000.0 / BCRYPT_MS
        ratios("6", lambda r: r.get("logins", 0), lambda r, b, i: want_rate,
               "logins/s / %d cores' bcrypt rate (%.0f/s)" % (cores, want_rate), ">= 0.8 x")
    print("\n".join(rows))
    print("\nrounds %d of %d s; load average at each round's start: %s" % (a.rounds, a.seconds, " ".join("%.1f" % l for l in loads)))


if __name__ == "__main__":
    main()
