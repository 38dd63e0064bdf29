#!/usr/bin/env python3
"""Seeds a running server for bench/load.sh through its HTTP API (loopback only).

  seed.py PORT OUTDIR

Registers and logs in the user "bench", makes 10 activities, one period per size of
PERIOD_SIZES filled with that many logs, one small period for the single-client PATCH and
64 small periods for the 64-client PATCH. Writes into OUTDIR: cookie (the session cookie
value), periods.json (ids by name) and targets-*.txt (lines "periodId goalId subActivityId"
for the PATCH scripts). Every loop is bounded by its count; every request times out.
"""
import http.client
import json
import os
import sys
import time

HOST = "127.0.0.1"
USER, PASSWORD = "bench", "benchpass1"
PERIOD_SIZES = (1000, 10000, 50000)
LOGS_PER_PATCH = 1000
PARALLEL_PERIODS = 64
DEADLINE = time.monotonic() + 600  # the whole seeding, at most


class Client:
    def __init__(self, port):
        self.conn = http.client.HTTPConnection(HOST, port, timeout=120)
        self.cookie = None

    def call(self, method, path, body=None):
        if time.monotonic() > DEADLINE:
            sys.exit("seed: out of time")
        headers = {"Content-Type": "application/json"}
        if self.cookie:
            headers["Cookie"] = "tidewren_sessid=" + self.cookie
        data = None if body is None else json.dumps(body)
        self.conn.request(method, path, body=data, headers=headers)
        res = self.conn.getresponse()
        raw = res.read()
        for name, value in res.getheaders():
            if name.lower() == "set-cookie" and value.startswith("tidewren_sessid="):
                self.cookie = value.split(";", 1)[0].split("=", 1)[1] or self.cookie
        if res.status != 200:
            sys.exit("seed: %s %s answered %d: %s" % (method, path, res.status, raw[:300]))
        return json.loads(raw) if raw else {}


def log_update(goal, sub, i):
    day = 1 + i % 28
    return {"addLog": {"date": "2020-02-%02dT%02d:%02d:00Z" % (day, i % 24, i % 60),
                       "goalId": goal, "subActivityId": sub, "amount": 1 + i % 9,
                       "description": "seeded log %d" % i}}


def new_period(c, name, activity):
    body = {"name": name, "from": "2020-01-01T00:00:00Z", "to": "2020-12-31T00:00:00Z",
            "tags": ["bench"], "goals": [{"activityId": activity, "pointCount": 100, "subGoals": []}]}
    p = c.call("POST", "/api/period/", body)["period"]
    return p["id"], p["goals"][0]["id"]


def main():
    port, out = int(sys.argv[1]), sys.argv[2]
    c = Client(port)
    c.call("POST", "/api/user/register", {"username": USER, "password": PASSWORD})
    c.call("POST", "/api/user/login", {"username": USER, "password": PASSWORD})
    activities = []
    for i in range(10):
        a = c.call("POST", "/api/activity/", {
            "name": "Activity %02d" % i, "icon": "icon%d" % i, "dailyBonus": 5,
            "subActivities": [{"name": "Distance", "unitName": "km", "value": 2.5},
                              {"name": "Time", "unitName": "min", "value": 0.5}]})["activity"]
        activities.append((a["id"], a["subActivities"][0]["id"]))
    act, sub = activities[0]

    periods = {}
    for size in PERIOD_SIZES:
        pid, goal = new_period(c, "logs-%d" % size, act)
        for start in range(0, size, LOGS_PER_PATCH):
            batch = [log_update(goal, sub, i) for i in range(start, min(size, start + LOGS_PER_PATCH))]
            c.call("PATCH", "/api/period/" + pid, batch)
        periods["logs-%d" % size] = {"id": pid, "goal": goal}
        with open(os.path.join(out, "targets-%d.txt" % size), "w") as f:
            f.write("%s %s %s\n" % (pid, goal, sub))

    pid, goal = new_period(c, "single", act)
    periods["single"] = {"id": pid, "goal": goal}
    with open(os.path.join(out, "targets-single.txt"), "w") as f:
        f.write("%s %s %s\n" % (pid, goal, sub))
    with open(os.path.join(out, "targets-parallel.txt"), "w") as f:
        for i in range(PARALLEL_PERIODS):
            pid, goal = new_period(c, "parallel-%02d" % i, act)
            f.write("%s %s %s\n" % (pid, goal, sub))

    with open(os.path.join(out, "cookie"), "w") as f:
        f.write(c.cookie + "\n")
    with open(os.path.join(out, "periods.json"), "w") as f:
        json.dump(periods, f)


if __name__ == "__main__":
    main()
