#!/usr/bin/env python3
"""The halves of bench/parallel-memory.sh (loopback only, every request times out).

  parallel_memory.py imports PORT PID N MIB      N parallel imports of about MIB MiB each by
                                                 one user; prints the answers and RssAnon
  parallel_memory.py seed PORT DIR LOGS          registers "bench", imports two periods of
                                                 LOGS logs each (one import each); DIR/cookie
  parallel_memory.py exports PORT DIR PID N      N parallel exports read at full speed
  parallel_memory.py slow PORT DIR PID N RATE S  N exports read at RATE bytes/s for S seconds:
                                                 RssAnon held beyond the start while they read
"""
import http.client
import json
import os
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
USER, PASSWORD = "bench", "benchpass1"


def rss_anon_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


class Sampler:
    """Samples RssAnon of pid every 5 ms while alive; peak and last in KiB."""

    def __init__(self, pid):
        self.pid, self.before = pid, rss_anon_kib(pid)
        self.peak = self.last = self.before
        self.done = threading.Event()
        self.th = threading.Thread(target=self.run)
        self.th.start()

    def run(self):
        while not self.done.is_set():
            self.last = rss_anon_kib(self.pid)
            self.peak = max(self.peak, self.last)
            time.sleep(0.005)

    def stop(self):
        time.sleep(0.05)
        self.done.set()
        self.th.join()


def call(port, method, path, body=None, cookie=None, timeout=300):
    c = http.client.HTTPConnection(HOST, port, timeout=timeout)
    headers = {"Content-Type": "application/json"}
    if cookie:
        headers["Cookie"] = "tidewren_sessid=" + cookie
    c.request(method, path, body=body, headers=headers)
    res = c.getresponse()
    return res, res.read()


def login(port, name=USER):
    creds = json.dumps({"username": name, "password": PASSWORD})
    call(port, "POST", "/api/user/register", creds)
    res, _ = call(port, "POST", "/api/user/login", creds)
    return res.getheader("Set-Cookie").split(";")[0].split("=", 1)[1]


def document(logs, periods=1):
    subs = [{"id": "S%d" % i, "name": "s%d" % i, "unitName": "u", "value": 1 + i} for i in range(4)]
    return {"format": "tidewren-export", "version": 1,
            "activities": [{"id": "A1", "name": "act", "dailyBonus": 3, "subActivities": subs}],
            "periods": [{"id": "P%d" % p, "name": "period %d" % p,
                         "from": "2020-01-01T00:00:00Z", "to": "2030-01-01T00:00:00Z", "tags": ["bench"],
                         "goals": [{"id": "G1", "activityId": "A1", "pointCount": 10,
                                    "subGoals": [{"id": "SG1", "name": "x", "multiplier": 1.5}]}],
                         "logs": [{"id": "L%d" % i, "goalId": "G1", "subActivityId": "S%d" % (i % 4),
                                   "subGoalId": "SG1" if i % 3 == 0 else "", "amount": i % 17 + 1,
                                   "description": "log %d of the bench" % i,
                                   "date": "2021-%02d-%02dT%02d:00:00Z" % (i % 12 + 1, i % 28 + 1, i % 24)}
                                  for i in range(logs)]} for p in range(periods)]}


def imports(port, pid, n, mib):
    cookie = login(port)
    # Periods of 1,000 logs (about 150 KB) with long descriptions, so that the body stays
    # under the 100,000 list elements a body may hold.
    doc = document(1000, 1)
    for log in doc["periods"][0]["logs"]:
        log["description"] = log["description"] * 8
    one = len(json.dumps(doc["periods"][0]))
    doc["periods"] = [dict(doc["periods"][0], id="P%d" % i) for i in range(int(mib * (1 << 20) / one))]
    body = json.dumps(doc)
    s = Sampler(pid)
    answers = [None] * n
    t = time.monotonic()

    def one(i):
        res, out = call(port, "POST", "/api/user/import", body, cookie)
        answers[i] = (res.status, res.getheader("Retry-After"))

    ths = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for th in ths:
        th.start()
    for th in ths:
        th.join()
    s.stop()
    counts = {}
    for a in answers:
        counts[a] = counts.get(a, 0) + 1
    print("imports: %d x %.1f MiB in %.2f s: answers %s; RssAnon before %d MiB, peak %d MiB" %
          (n, len(body) / (1 << 20), time.monotonic() - t,
           ", ".join("%s (Retry-After %s) x%d" % (k[0], k[1], v) for k, v in sorted(counts.items(), key=str)),
           s.before // 1024, s.peak // 1024))


def seed(port, workdir, logs):
    cookie = login(port)
    for p in range(2):
        doc = document(logs)
        doc["periods"][0]["id"] = "P%d" % p
        res, out = call(port, "POST", "/api/user/import", json.dumps(doc), cookie)
        if res.status != 200:
            sys.exit("parallel-memory: import answered %d %s" % (res.status, out[:200]))
    with open(os.path.join(workdir, "cookie"), "w") as f:
        f.write(cookie)


def open_export(port, cookie, rcvbuf=0):
    s = socket.socket()
    if rcvbuf:  # before connecting: a window shrunk later stalls on loopback
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(600)
    s.connect((HOST, port))
    s.sendall(("GET /api/user/export HTTP/1.1\r\nHost: %s:%d\r\nCookie: tidewren_sessid=%s\r\n"
               "Connection: close\r\n\r\n" % (HOST, port, cookie)).encode())
    return s


def exports(port, workdir, pid, n):
    cookie = open(os.path.join(workdir, "cookie")).read()
    s = Sampler(pid)
    sizes = [0] * n
    t = time.monotonic()

    def one(i):
        c = open_export(port, cookie)
        while True:
            piece = c.recv(1 << 16)
            if not piece:
                break
            sizes[i] += len(piece)
        c.close()

    ths = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for th in ths:
        th.start()
    for th in ths:
        th.join()
    s.stop()
    print("exports: %d x %.1f MB in %.2f s; RssAnon before %d MiB, peak %d MiB" %
          (n, min(sizes) / 1e6, time.monotonic() - t, s.before // 1024, s.peak // 1024))


def slow(port, workdir, pid, n, rate, seconds):
    cookie = open(os.path.join(workdir, "cookie")).read()
    before = rss_anon_kib(pid)
    conns = [open_export(port, cookie, 8192) for _ in range(n)]
    s = Sampler(pid)
    end = time.monotonic() + seconds
    got = 0
    while time.monotonic() < end:
        for c in conns:
            got += len(c.recv(max(1, rate // 10)))
        time.sleep(0.1)
    s.stop()
    for c in conns:
        c.close()
    print("slow: %d exports read at %d B/s for %d s (%.1f MB read): RssAnon before %d MiB, peak %d MiB, "
          "held at the end %d MiB (%.1f MiB each)" %
          (n, rate, seconds, got / 1e6, before // 1024, s.peak // 1024, (s.last - before) // 1024,
           (s.last - before) / 1024 / n))


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "imports":
        imports(port, int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
    elif mode == "seed":
        seed(port, sys.argv[3], int(sys.argv[4]))
    elif mode == "exports":
        exports(port, sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        slow(port, sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]))
