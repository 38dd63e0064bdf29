#!/usr/bin/env python3
"""Seeds a running server for bench/load.sh through its HTTP API (loopback only).

  seed.py PORT OUTDIR

Registers and logs in the user "bench", makes 10 activities, one period per size of
PERIOD_SIZES filled with that many logs, one small period for the single-client PATCH, 64
small periods for the 64-client PATCH and 64 of GROWING_LOGS logs for the growing-periods
run. Then two more users: "light", with one small period (the light PATCH beside the heavy
requests and the login storm), and "heavy", with a period of RESCORE_LOGS logs, one a day
(the one that the heavy PATCH re-scores). Writes into OUTDIR: cookie, cookie-light and
cookie-heavy (the session cookie values), periods.json (ids by name) and targets-*.txt
(lines "periodId goalId subActivityId" for the PATCH scripts). Every loop is bounded by its
count; every request times out.
"""
import datetime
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
GROWING_LOGS = 300
RESCORE_LOGS = 50000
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


def day_log(goal, sub, i):
    """A log on day i after 1900-01-01, so that every log is the first of its day."""
    day = datetime.date(1900, 1, 1) + datetime.timedelta(days=i)
    return {"addLog": {"date": "%sT12:00:00Z" % day.isoformat(), "goalId": goal,
                       "subActivityId": sub, "amount": 1 + i % 9}}


def fill(c, pid, make, goal, sub, count):
    """Adds count logs to a period, LOGS_PER_PATCH per request."""
    for start in range(0, count, LOGS_PER_PATCH):
        c.call("PATCH", "/api/period/" + pid,
               [make(goal, sub, i) for i in range(start, min(count, start + LOGS_PER_PATCH))])


def new_user(port, name):
    """A registered and logged-in client, with one activity: (client, activity, sub-activity)."""
    c = Client(port)
    c.call("POST", "/api/user/register", {"username": name, "password": PASSWORD})
    c.call("POST", "/api/user/login", {"username": name, "password": PASSWORD})
    a = c.call("POST", "/api/activity/", {
        "name": "Activity", "icon": "icon", "dailyBonus": 5,
        "subActivities": [{"name": "Distance", "unitName": "km", "value": 2.5}]})["activity"]
    return c, a["id"], a["subActivities"][0]["id"]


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
        fill(c, pid, log_update, goal, sub, size)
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
    with open(os.path.join(out, "targets-grow.txt"), "w") as f:
        for i in range(PARALLEL_PERIODS):
            pid, goal = new_period(c, "grow-%02d" % i, act)
            fill(c, pid, log_update, goal, sub, GROWING_LOGS)
            f.write("%s %s %s\n" % (pid, goal, sub))

    light, lact, lsub = new_user(port, "light")
    pid, goal = new_period(light, "light", lact)
    periods["light"] = {"id": pid, "goal": goal}
    with open(os.path.join(out, "targets-light.txt"), "w") as f:
        f.write("%s %s %s\n" % (pid, goal, lsub))

    heavy, hact, hsub = new_user(port, "heavy")
    pid, goal = new_period(heavy, "rescore-%d" % RESCORE_LOGS, hact)
    fill(heavy, pid, day_log, goal, hsub, RESCORE_LOGS)
    periods["rescore"] = {"id": pid, "goal": goal}

    for name, client in (("cookie", c), ("cookie-light", light), ("cookie-heavy", heavy)):
        with open(os.path.join(out, name), "w") as f:
            f.write(client.cookie + "\n")
    with open(os.path.join(out, "periods.json"), "w") as f:
        json.dump(periods, f)


if __name__ == "__main__":
    main()
