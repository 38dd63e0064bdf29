#!/usr/bin/env python3
"""The two halves of bench/export-memory.sh (loopback only, every request times out).

  export_memory.py seed PORT DIR          registers "bench", imports LOGS logs in PERIODS
                                          periods; writes DIR/cookie and DIR/period
  export_memory.py measure PORT DIR PID   reads the export and one period while sampling the
                                          RssAnon of PID; prints the figures
"""
import http.client
import json
import os
import sys
import threading
import time

HOST = "127.0.0.1"
USER, PASSWORD = "bench", "benchpass1"


def wait_for(port):
    end = time.monotonic() + 10
    while True:
        try:
            c = http.client.HTTPConnection(HOST, port, timeout=5)
            c.request("GET", "/api/user/")
            c.getresponse().read()
            return
        except OSError:
            if time.monotonic() > end:
                sys.exit("export-memory: the server did not start")
            time.sleep(0.05)


def call(port, method, path, body=None, cookie=None):
    c = http.client.HTTPConnection(HOST, port, timeout=120)
    headers = {"Content-Type": "application/json"}
    if cookie:
        headers["Cookie"] = "tidewren_sessid=" + cookie
    c.request(method, path, body=body, headers=headers)
    res = c.getresponse()
    return res, res.read()


def seed(port, workdir):
    wait_for(port)
    creds = json.dumps({"username": USER, "password": PASSWORD})
    call(port, "POST", "/api/user/register", creds)
    res, _ = call(port, "POST", "/api/user/login", creds)
    cookie = res.getheader("Set-Cookie").split(";")[0].split("=", 1)[1]
    logs, periods = int(os.environ["LOGS"]), int(os.environ["PERIODS"])
    subs = [{"id": "S%d" % i, "name": "s%d" % i, "unitName": "u", "value": 1 + i} for i in range(4)]
    doc = {"format": "tidewren-export", "version": 1,
           "activities": [{"id": "A1", "name": "act", "dailyBonus": 3, "subActivities": subs}], "periods": []}
    per = logs // periods
    for p in range(periods):
        doc["periods"].append({
            "id": "P%d" % p, "name": "period %d" % p,
            "from": "2020-01-01T00:00:00Z", "to": "2030-01-01T00:00:00Z", "tags": ["bench"],
            "goals": [{"id": "G1", "activityId": "A1", "pointCount": 10,
                       "subGoals": [{"id": "SG1", "name": "x", "multiplier": 1.5}]}],
            "logs": [{"id": "L%d" % i, "goalId": "G1", "subActivityId": "S%d" % (i % 4),
                      "subGoalId": "SG1" if i % 3 == 0 else "", "amount": i % 17 + 1,
                      "description": "log %d of the bench" % i,
                      "date": "2021-%02d-%02dT%02d:00:00Z" % (i % 12 + 1, i % 28 + 1, i % 24)}
                     for i in range(per)]})
    # Several imports when the periods would pass the body limit together (40,000 logs each
    # at most, a larger period alone); the activity comes along each time.
    batches, batch, count = [], [], 0
    for p in doc["periods"]:
        if batch and count + len(p["logs"]) > 40000:
            batches.append(batch)
            batch, count = [], 0
        batch.append(p)
        count += len(p["logs"])
    batches.append(batch)
    sent, t = 0, time.monotonic()
    for b in batches:
        body = json.dumps(dict(doc, periods=b))
        sent += len(body)
        res, out = call(port, "POST", "/api/user/import", body, cookie)
        if res.status != 200:
            sys.exit("export-memory: import answered %d %s" % (res.status, out[:200]))
    print("import: %d logs in %d period(s), %d import(s) of %.1f MB in all, %.2f s" %
          (logs, periods, len(batches), sent / 1e6, time.monotonic() - t))
    res, out = call(port, "GET", "/api/period/", None, cookie)
    largest = json.loads(out)["periods"][0]["id"]
    with open(os.path.join(workdir, "cookie"), "w") as f:
        f.write(cookie)
    with open(os.path.join(workdir, "period"), "w") as f:
        f.write(largest)


def rss_anon_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


def sampled(pid, fn):
    """Runs fn while sampling RssAnon; gives (before, peak, seconds, fn's result)."""
    before = rss_anon_kib(pid)
    peak = [before]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_anon_kib(pid))
            time.sleep(0.002)

    th = threading.Thread(target=sample)
    th.start()
    t = time.monotonic()
    result = fn()
    seconds = time.monotonic() - t
    time.sleep(0.05)
    done.set()
    th.join()
    return before, peak[0], seconds, result


def read_all(port, path, cookie):
    c = http.client.HTTPConnection(HOST, port, timeout=120)
    c.request("GET", path, headers={"Cookie": "tidewren_sessid=" + cookie})
    res = c.getresponse()
    n = 0
    while True:
        piece = res.read(65536)
        if not piece:
            break
        n += len(piece)
    return res.status, res.getheader("Transfer-Encoding") or "length", n


def measure(port, workdir, pid):
    wait_for(port)
    cookie = open(os.path.join(workdir, "cookie")).read()
    period = open(os.path.join(workdir, "period")).read()
    for name, path in (("export", "/api/user/export"), ("one period", "/api/period/" + period)):
        before, peak, seconds, (status, framing, n) = sampled(pid, lambda: read_all(port, path, cookie))
        if status != 200:
            sys.exit("export-memory: %s answered %d" % (path, status))
        print("%-10s %6.1f MB (%s) in %.2f s; RssAnon before %d KiB, peak %d KiB, peak - before %d KiB" %
              (name, n / 1e6, framing, seconds, before, peak, peak - before))


if __name__ == "__main__":
    if sys.argv[1] == "seed":
        seed(int(sys.argv[2]), sys.argv[3])
    else:
        measure(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
