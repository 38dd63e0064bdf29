#!/usr/bin/env python3
"""The heavy requests of bench/load.sh, sent one after the other on one connection.

  heavy.py PORT COOKIE create GOALS           (--seconds S | --count N --pid PID)
  heavy.py PORT COOKIE rescore PERIOD GOAL    (--seconds S | --count N --pid PID)

create: POST /api/period/ of a period with GOALS goals, each naming its own activity ID
(IDs that name no activity: the service stores them as sent). rescore: PATCH of the period
with one "replaceGoal" of its goal, after which the service scores every log again.
With --seconds, sends requests until S seconds have passed (the heavy client beside a light
one). With --count, sends N requests and reads the CPU time (user + system) of the server
process PID from /proc around them: the cost of one heavy request alone. Prints one line:
RESULT requests=.. seconds=.. p50_us=.. p99_us=.. max_us=.. non2xx=.. errors=.. [cpu_ms=..]
where cpu_ms is per request.
"""
import argparse
import http.client
import json
import os
import sys
import time


def cpu_seconds(pid):
    """utime + stime of a process, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def create_body(goals):
    body = {"name": "heavy", "from": "2020-01-01T00:00:00Z", "to": "2020-12-31T00:00:00Z",
            "tags": [], "goals": [{"activityId": "A%09d" % i} for i in range(goals)]}
    return json.dumps(body, separators=(",", ":")).encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("cookie")
    ap.add_argument("mode", choices=("create", "rescore"))
    ap.add_argument("args", nargs="+")
    ap.add_argument("--seconds", type=float)
    ap.add_argument("--count", type=int)
    ap.add_argument("--pid", type=int)
    ap.add_argument("--deadline", type=float, default=120, help="stop after this many seconds in any case")
    a = ap.parse_args()
    if (a.seconds is None) == (a.count is None) or (a.count is not None and a.pid is None):
        ap.error("give --seconds, or --count with --pid")

    if a.mode == "create":
        method, path, body = "POST", "/api/period/", create_body(int(a.args[0]))
    else:
        period, goal = a.args[0], a.args[1]
        method, path = "PATCH", "/api/period/" + period
        body = json.dumps([{"replaceGoal": {"id": goal, "pointCount": 100, "subGoals": []}}]).encode()
    headers = {"Content-Type": "application/json", "Cookie": "tidewren_sessid=" + a.cookie}

    conn = http.client.HTTPConnection("127.0.0.1", a.port, timeout=120)
    start = time.monotonic()
    end = start + min(a.seconds if a.seconds is not None else a.deadline, a.deadline)
    cpu0 = cpu_seconds(a.pid) if a.pid else 0.0
    latencies, non2xx, errors = [], 0, 0
    while time.monotonic() < end and (a.count is None or len(latencies) < a.count):
        t0 = time.monotonic()
        try:
            conn.request(method, path, body=body, headers=headers)
            res = conn.getresponse()
            res.read()
        except (OSError, http.client.HTTPException):
            errors += 1
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", a.port, timeout=120)
            time.sleep(0.1)
            continue
        latencies.append((time.monotonic() - t0) * 1e6)
        if res.status != 200:
            non2xx += 1
    seconds = time.monotonic() - start
    cpu = cpu_seconds(a.pid) - cpu0 if a.pid else None

    latencies.sort()
    def pct(p):
        return int(latencies[min(len(latencies) - 1, int(p * len(latencies)))]) if latencies else 0
    line = "RESULT requests=%d seconds=%.3f p50_us=%d p99_us=%d max_us=%d non2xx=%d errors=%d" % (
        len(latencies), seconds, pct(0.5), pct(0.99), pct(1.0), non2xx, errors)
    if cpu is not None and latencies:
        line += " cpu_ms=%.1f" % (cpu * 1000 / len(latencies))
    print(line, flush=True)


if __name__ == "__main__":
    sys.exit(main())
