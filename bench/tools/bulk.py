#!/usr/bin/env python3
"""The bulk writes of bench/bulk.sh against a running server: imports of many records beside a
light writer, many logins of one user, and parallel token creates.

  bulk.py PORT METRICS_PORT PID [--records N] [--logins N] [--rounds N]

PID is the server's process (its CPU time is read from /proc around each import); METRICS_PORT
its metrics listener (the store's commit durations). Prints one RESULT line per figure:

  RESULT import kind=periods records=.. body_bytes=.. status=.. seconds=.. cpu_ms=.. light_p50_us=..
         light_p99_us=.. light_max_us=.. light_answers=..
  RESULT logins count=.. first_mean_commit_ms=.. last_mean_commit_ms=.. sessions_kept=..
  RESULT tokens round=.. created=.. refused=.. listed=..
"""
import argparse
import http.client
import json
import os
import re
import sys
import threading
import time

HOST = "127.0.0.1"


def cpu_seconds(pid):
    """utime + stime of a process, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def call(conn, method, path, body=None, cookie=None):
    headers = {"Content-Type": "application/json"}
    if cookie:
        headers["Cookie"] = cookie
    conn.request(method, path, body=body, headers=headers)
    res = conn.getresponse()
    return res.status, res.read(), res.getheader("Set-Cookie")


def login(port, name):
    """Registers (when new) and logs in `name`; gives the cookie."""
    conn = http.client.HTTPConnection(HOST, port, timeout=120)
    creds = json.dumps({"username": name, "password": "secret1"})
    call(conn, "POST", "/api/user/register", creds)
    status, _, cookie = call(conn, "POST", "/api/user/login", creds)
    if status != 200:
        sys.exit("login of %s: %d" % (name, status))
    return cookie.split(";")[0]


def commit_stats(metrics_port):
    """(count, sum in seconds) of the store's commit duration histogram."""
    conn = http.client.HTTPConnection(HOST, metrics_port, timeout=30)
    conn.request("GET", "/metrics")
    text = conn.getresponse().read().decode()
    count = float(re.search(r"^tidewren_store_commit_duration_seconds_count (\S+)", text, re.M).group(1))
    total = float(re.search(r"^tidewren_store_commit_duration_seconds_sum (\S+)", text, re.M).group(1))
    return count, total


def document(kind, records):
    """An export document of `records` empty periods or plain activities."""
    doc = {"format": "tidewren-export", "version": 1, "activities": [], "periods": []}
    if kind == "periods":
        doc["periods"] = [{"id": "P%d" % i, "name": "p", "from": "2020-01-01T00:00:00Z", "to": "2020-12-31T00:00:00Z",
                           "tags": [], "goals": [], "logs": []} for i in range(records)]
    else:
        doc["activities"] = [{"id": "A%d" % i, "name": "a%d" % i, "icon": "x", "pointCount": 1, "subActivities": []}
                             for i in range(records)]
    return json.dumps(doc, separators=(",", ":")).encode()


class Light:
    """A light client of another user: adds one log to its period and removes the one it added
    last, again and again, on one connection, until stopped."""

    def __init__(self, port):
        self.port = port
        self.cookie = login(port, "light")
        conn = http.client.HTTPConnection(HOST, port, timeout=300)
        activity = {"name": "run", "icon": "icon", "dailyBonus": 5,
                    "subActivities": [{"name": "Distance", "unitName": "km", "value": 2.5}]}
        a = json.loads(call(conn, "POST", "/api/activity/", json.dumps(activity), self.cookie)[1])["activity"]
        period = {"name": "light", "from": "2020-01-01T00:00:00Z", "to": "2020-12-31T00:00:00Z", "tags": [],
                  "goals": [{"activityId": a["id"], "pointCount": 100, "subGoals": []}]}
        p = json.loads(call(conn, "POST", "/api/period/", json.dumps(period), self.cookie)[1])["period"]
        self.path = "/api/period/" + p["id"]
        self.goal, self.sub = p["goals"][0]["id"], a["subActivities"][0]["id"]
        self.latencies = []
        self.stop = threading.Event()

    def run(self):
        conn = http.client.HTTPConnection(HOST, self.port, timeout=300)
        last = None
        while not self.stop.is_set():
            ops = [{"addLog": {"date": "2020-03-01T10:00:00Z", "goalId": self.goal, "subActivityId": self.sub,
                               "amount": 1}}]
            if last:
                ops.insert(0, {"removeLog": last})
            t0 = time.monotonic()
            status, body, _ = call(conn, "PATCH", self.path, json.dumps(ops), self.cookie)
            self.latencies.append((time.monotonic() - t0) * 1e6)
            if status == 200:
                added = [l["id"] for l in json.loads(body)["period"].get("logs") or [] if l["id"] != last]
                last = added[0] if added else None

    def pct(self, p):
        lat = sorted(self.latencies)
        return int(lat[min(len(lat) - 1, int(p * len(lat)))]) if lat else 0


def beside_light(port, pid, light, method, path, body, cookie):
    """One request beside the light client (running from 1 s before it to 0.5 s after it):
    (status, answer, seconds, server CPU seconds, the light client's figures as text)."""
    light.latencies.clear()
    light.stop.clear()
    t = threading.Thread(target=light.run)
    t.start()
    time.sleep(1.0)  # the light client's own pace first
    conn = http.client.HTTPConnection(HOST, port, timeout=600)
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    status, answer, _ = call(conn, method, path, body, cookie)
    seconds, cpu = time.monotonic() - t0, cpu_seconds(pid) - cpu0
    time.sleep(0.5)
    light.stop.set()
    t.join()
    figures = "light_p50_us=%d light_p99_us=%d light_max_us=%d light_answers=%d" % (
        light.pct(0.5), light.pct(0.99), light.pct(1.0), len(light.latencies))
    return status, answer, seconds, cpu, figures


def import_beside_light(port, pid, kind, records, light):
    cookie = login(port, "importer-" + kind)
    body = document(kind, records)
    status, answer, seconds, cpu, figures = beside_light(port, pid, light, "POST", "/api/user/import", body, cookie)
    if status != 200:
        print("import answered %d: %s" % (status, answer[:200]), file=sys.stderr)
    print("RESULT import kind=%s records=%d body_bytes=%d status=%d seconds=%.3f cpu_ms=%.0f %s"
          % (kind, records, len(body), status, seconds, cpu * 1000, figures), flush=True)


def remove_beside_light(port, pid, kind, light):
    """Removes the account that imported `kind` (with every record of it) beside the light client."""
    cookie = login(port, "importer-" + kind)
    status, answer, seconds, cpu, figures = beside_light(port, pid, light, "DELETE", "/api/user/",
                                                         json.dumps({"password": "secret1"}), cookie)
    if status != 200:
        print("removal answered %d: %s" % (status, answer[:200]), file=sys.stderr)
    print("RESULT remove-account kind=%s status=%d seconds=%.3f cpu_ms=%.0f %s"
          % (kind, status, seconds, cpu * 1000, figures), flush=True)


def logins(port, metrics_port, count):
    """`count` logins of one user on 8 connections; the mean commit of the first and the last
    tenth of them, and the sessions the user keeps."""
    name = "many"
    conn = http.client.HTTPConnection(HOST, port, timeout=120)
    creds = json.dumps({"username": name, "password": "secret1"})
    call(conn, "POST", "/api/user/register", creds)
    tenth = max(1, count // 10)
    marks = {}
    lock = threading.Lock()
    done = [0]
    cookies = []

    def worker(n):
        c = http.client.HTTPConnection(HOST, port, timeout=120)
        for _ in range(n):
            status, _, cookie = call(c, "POST", "/api/user/login", creds)
            with lock:
                done[0] += 1
                if status == 200:
                    cookies.append(cookie.split(";")[0])
                if done[0] in (1, tenth, count - tenth, count):
                    marks[done[0]] = commit_stats(metrics_port)

    threads = [threading.Thread(target=worker, args=(count // 8 + (1 if i < count % 8 else 0),)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    conn = http.client.HTTPConnection(HOST, port, timeout=120)  # the first one has idled past its timeout
    mean = lambda a, b: (marks[b][1] - marks[a][1]) / max(1, marks[b][0] - marks[a][0]) * 1000
    kept = sum(1 for cookie in cookies[-1200:] if call(conn, "GET", "/api/activity/", None, cookie)[0] == 200)
    print("RESULT logins count=%d first_mean_commit_ms=%.3f last_mean_commit_ms=%.3f sessions_kept=%d "
          "(of the last %d cookies)" % (count, mean(1, tenth), mean(count - tenth, count), kept,
                                        min(1200, len(cookies))), flush=True)


def tokens(port, rounds):
    for r in range(rounds):
        cookie = login(port, "tokens-%d" % r)
        conns = [http.client.HTTPConnection(HOST, port, timeout=120) for _ in range(120)]
        for c in conns:
            c.connect()
        go = threading.Barrier(120)
        statuses = [0] * 120

        def one(i):
            go.wait()
            statuses[i] = call(conns[i], "POST", "/api/user/tokens", json.dumps({"name": "t%d" % i}), cookie)[0]

        threads = [threading.Thread(target=one, args=(i,)) for i in range(120)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        _, body, _ = call(conns[0], "GET", "/api/user/tokens", None, cookie)
        print("RESULT tokens round=%d created=%d refused=%d listed=%d"
              % (r, statuses.count(200), statuses.count(409), len(json.loads(body)["tokens"])), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("metrics_port", type=int)
    ap.add_argument("pid", type=int)
    ap.add_argument("--records", type=int, default=100000)
    ap.add_argument("--logins", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=10)
    a = ap.parse_args()
    light = Light(a.port)
    for kind in ("periods", "activities"):
        import_beside_light(a.port, a.pid, kind, a.records, light)
    for kind in ("periods", "activities"):
        remove_beside_light(a.port, a.pid, kind, light)
    logins(a.port, a.metrics_port, a.logins)
    tokens(a.port, a.rounds)


if __name__ == "__main__":
    sys.exit(main())
