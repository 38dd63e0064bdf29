#!/usr/bin/env python3
"""The round trip of bench/roundtrip.sh (loopback only, every request times out).

  roundtrip.py seed PORT DIR             registers "ann", imports LOGS logs in PERIODS periods
                                         (one import per period); writes DIR/ann
  roundtrip.py trip PORT DIR PID         exports ann, imports that document into "bob", exports
                                         bob, and compares; prints sizes, times and the peak
                                         RssAnon of PID during each step
"""
import hashlib
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export_memory import sampled, wait_for  # noqa: E402
from parallel_memory import call, login  # noqa: E402


def seed(port, workdir):
    wait_for(port)
    cookie = login(port, "ann")
    logs, periods = int(os.environ["LOGS"]), int(os.environ["PERIODS"])
    subs = [{"id": "S%d" % i, "name": "s%d" % i, "unitName": "u", "value": 1 + i} for i in range(4)]
    activity = {"id": "A1", "name": "act", "dailyBonus": 3, "subActivities": subs}
    per = logs // periods
    t = time.monotonic()
    for p in range(periods):
        period = {"id": "P%d" % p, "name": "period %d" % p, "from": "2020-01-01T00:00:00Z",
                  "to": "2030-01-01T00:00:00Z", "tags": ["bench", "p%d" % p],
                  "goals": [{"id": "G1", "activityId": "A1", "pointCount": 10,
                             "subGoals": [{"id": "SG1", "name": "x", "multiplier": 1.5}]}],
                  "logs": [{"id": "L%d" % i, "goalId": "G1", "subActivityId": "S%d" % (i % 4),
                            "subGoalId": "SG1" if i % 3 == 0 else "", "amount": i % 17 + 1,
                            "description": "log %d of period %d" % (i, p),
                            "date": "2021-%02d-%02dT%02d:00:00Z" % (i % 12 + 1, i % 28 + 1, i % 24)}
                           for i in range(per)]}
        # Each period comes with its own copy of the activity (an import makes records anew).
        body = json.dumps({"format": "tidewren-export", "version": 1, "activities": [activity],
                           "periods": [period]})
        res, out = call(port, "POST", "/api/user/import", body, cookie)
        if res.status != 200:
            sys.exit("roundtrip: seeding answered %d %s" % (res.status, out[:200]))
    print("seed: %d logs in %d periods, %.1f s" % (logs, periods, time.monotonic() - t))
    with open(os.path.join(workdir, "ann"), "w") as f:
        f.write(cookie)


def digest(doc):
    """Counts, and a SHA-256 of the periods with their goals and logs, every ID replaced by its
    place (goal and sub-goal by index, activity by name); scores included."""
    names = {a["id"]: a["name"] for a in doc["activities"]}
    h = hashlib.sha256()
    logs = 0
    for p in sorted(doc["periods"], key=lambda p: (p["name"], p["from"])):
        goals = {g["id"]: (i, {s["id"]: j for j, s in enumerate(g.get("subGoals") or [])})
                 for i, g in enumerate(p.get("goals") or [])}
        head = {k: p.get(k) for k in ("name", "from", "to", "tags")}
        head["goals"] = [(names[g["activityId"]], g["pointCount"], [(s["name"], s["multiplier"]) for s in g.get("subGoals") or []])
                         for g in p.get("goals") or []]
        h.update(json.dumps(head, sort_keys=True).encode())
        for log in p.get("logs") or []:
            g, subs = goals[log["goalId"]]
            row = [g, subs.get(log["subGoalId"], -1), log["subActivityId"], log["date"], log["amount"],
                   log["description"], log["score"]]
            h.update(json.dumps(row, sort_keys=True).encode())
            logs += 1
    return len(doc["activities"]), len(doc["periods"]), logs, h.hexdigest()[:16]


def export(port, cookie):
    res, out = call(port, "GET", "/api/user/export", None, cookie)
    if res.status != 200:
        sys.exit("roundtrip: export answered %d" % res.status)
    return out


def trip(port, workdir, pid):
    wait_for(port)
    ann = open(os.path.join(workdir, "ann")).read()
    bob = login(port, "bob")
    before, peak, seconds, doc = sampled(pid, lambda: export(port, ann))
    print("export ann: %.1f MB in %.2f s; RssAnon before %d KiB, peak %d KiB" % (len(doc) / 1e6, seconds, before, peak))
    before, peak, seconds, (res, out) = sampled(pid, lambda: call(port, "POST", "/api/user/import", doc, bob))
    if res.status != 200:
        sys.exit("roundtrip: import answered %d %s" % (res.status, out[:300]))
    print("import bob: %s in %.2f s; RssAnon before %d KiB, peak %d KiB" % (out.decode(), seconds, before, peak))
    before, peak, seconds, again = sampled(pid, lambda: export(port, bob))
    print("export bob: %.1f MB in %.2f s; RssAnon before %d KiB, peak %d KiB" % (len(again) / 1e6, seconds, before, peak))
    a, b = digest(json.loads(doc)), digest(json.loads(again))
    print("ann: %d activities, %d periods, %d logs, digest %s" % a)
    print("bob: %d activities, %d periods, %d logs, digest %s" % b)
    if a != b:
        sys.exit("roundtrip: the accounts differ")
    print("equal")


if __name__ == "__main__":
    if sys.argv[1] == "seed":
        seed(int(sys.argv[2]), sys.argv[3])
    else:
        trip(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
