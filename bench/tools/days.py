#!/usr/bin/env python3
"""The day report and the sizes of bench/days.sh (loopback only, every request times out).

  days.py PORT PID    seeds "ann" (LOGS logs over 2026 in 12 periods of 3 goals, one import) and
                      "bob" (one period of PERIOD_LOGS logs), then prints the latency and the
                      server's CPU time of GET /api/user/days over the year, and the bytes of
                      bob's GET /api/period/ plain, gzip, br and with ?logs=none
"""
import http.client
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export_memory import wait_for  # noqa: E402
from parallel_memory import call, login  # noqa: E402

HOST = "127.0.0.1"
YEAR = 1767225600  # 2026-01-01T00:00:00Z


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stamp(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def document(logs, periods, goals):
    subs = [{"id": "S1", "name": "s", "unitName": "u", "value": 2.5}]
    activities = [{"id": "A%d" % g, "name": "act %d" % g, "dailyBonus": 5, "subActivities": subs} for g in range(goals)]
    out = []
    for p in range(periods):
        out.append({"id": "P%d" % p, "name": "month %d" % (p + 1), "from": stamp(YEAR + p * 30 * 86400),
                    "to": stamp(YEAR + (p + 1) * 30 * 86400), "tags": ["bench"],
                    "goals": [{"id": "G%d" % g, "activityId": "A%d" % g, "pointCount": 300, "subGoals": []}
                              for g in range(goals)],
                    "logs": []})
    for i in range(logs):
        p = out[i * periods // logs]  # a period holds consecutive logs: its month
        t = YEAR + i * (365 * 86400 // logs) + (i * 7919) % 3600
        p["logs"].append({"id": "L%d" % i, "goalId": "G%d" % (i % goals), "subActivityId": "S1",
                          "amount": i % 17 + 1, "description": "evening session #%d" % i, "date": stamp(t)})
    return {"format": "tidewren-export", "version": 1, "activities": activities, "periods": out}


def get(port, path, cookie, accept=None):
    c = http.client.HTTPConnection(HOST, port, timeout=120)
    headers = {"Cookie": "tidewren_sessid=" + cookie}
    if accept:
        headers["Accept-Encoding"] = accept
    c.request("GET", path, headers=headers)
    res = c.getresponse()
    body = res.read()
    c.close()
    return res, body


def main(port, pid):
    wait_for(port)
    logs, per_period = int(os.environ.get("LOGS", 100000)), int(os.environ.get("PERIOD_LOGS", 2000))
    ann, bob = login(port, "ann"), login(port, "bob")
    for cookie, doc in ((ann, document(logs, 12, 3)), (bob, document(per_period, 1, 1))):
        res, out = call(port, "POST", "/api/user/import", json.dumps(doc), cookie)
        if res.status != 200:
            sys.exit("days: seeding answered %d %s" % (res.status, out[:200]))

    runs = int(os.environ.get("RUNS", 30))
    for tz in ("UTC", "Europe/Berlin"):
        path = "/api/user/days?from=2026-01-01&to=2026-12-31&tz=" + tz
        for _ in range(3):
            get(port, path, ann)
        times, size = [], 0
        cpu0 = cpu_seconds(pid)
        for _ in range(runs):
            t = time.monotonic()
            res, body = get(port, path, ann)
            times.append((time.monotonic() - t) * 1000)
            size = len(body)
            if res.status != 200:
                sys.exit("days: answered %d %s" % (res.status, body[:200]))
        cpu = (cpu_seconds(pid) - cpu0) * 1000 / runs
        days = json.loads(body)["days"]
        print("days %s: %d logs, 365 days (%d with logs), %d bytes: p50 %.1f ms, p90 %.1f ms, max %.1f ms, "
              "server CPU %.1f ms a request" % (tz, logs, len(days), size, statistics.median(times),
                                                sorted(times)[int(runs * 0.9) - 1], max(times), cpu))

    plain_cpu = None
    for label, path, accept in (("plain", "/api/period/", None), ("gzip", "/api/period/", "gzip"),
                                ("br", "/api/period/", "br"), ("?logs=none", "/api/period/?logs=none", None),
                                ("?logs=none, br", "/api/period/?logs=none", "br")):
        res, body = get(port, path, bob, accept)
        cpu0 = cpu_seconds(pid)
        for _ in range(runs):
            get(port, path, bob, accept)
        cpu = (cpu_seconds(pid) - cpu0) * 1000 / runs
        extra = ""
        if label == "plain":
            plain_cpu, plain_bytes = cpu, len(body)
        elif path == "/api/period/":
            extra = ", %.1f ms more than plain: %.1f ms a MB of answer" % (
                cpu - plain_cpu, (cpu - plain_cpu) / (plain_bytes / 1e6))
        print("GET %s with a %d-log period, %s: %d bytes (Content-Encoding %s), server CPU %.1f ms a request%s"
              % (path, per_period, label, len(body), res.getheader("Content-Encoding") or "none", cpu, extra))


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]))
