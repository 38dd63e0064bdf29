#!/usr/bin/env python3
"""The mean size of periods as the store writes them, computed from their JSON answers.

    record_size.py PORT COOKIE TARGETS   # prints the mean bytes of the periods named in TARGETS

The store's form is canonical MessagePack (recordcodec/codec.h): each field's size follows
from its JSON value, so no access to the store file is needed.
"""
import calendar
import json
import re
import sys
import urllib.request


def msgpack_size(period):
    """Bytes of the period as the store writes it (canonical MessagePack of its JSON answer)."""
    def strn(s):
        n = len(s.encode())
        return n + (1 if n < 32 else 2 if n < 256 else 3 if n < 65536 else 5)

    def arr(n):
        return 1 if n < 16 else 3 if n < 65536 else 5

    def tm(text):
        m = re.match(r"(\d+)-(\d+)-(\d+)T(\d+):(\d+):(\d+)(\.\d+)?(Z|[+-]\d\d:\d\d)$", text)
        sec = calendar.timegm(tuple(int(m.group(i)) for i in range(1, 7)))
        if m.group(8) != "Z":
            sign = 1 if m.group(8)[0] == "+" else -1
            sec -= sign * (int(m.group(8)[1:3]) * 3600 + int(m.group(8)[4:6]) * 60)
        ns = int((m.group(7) or ".0")[1:].ljust(9, "0")) if m.group(7) else 0
        if 0 <= sec < 2 ** 34:
            return 6 if ns == 0 and sec < 2 ** 32 else 10
        return 15

    def key(k):
        return 1 + len(k)

    size = 1 + sum(key(k) for k in ("ID", "UserID", "From", "To", "Name", "Tags", "Goals", "Logs"))
    size += strn(period["id"]) + strn(period["userId"]) + tm(period["from"]) + tm(period["to"]) + strn(period["name"])
    size += arr(len(period["tags"])) + sum(strn(t) for t in period["tags"])
    size += arr(len(period["goals"]))
    for g in period["goals"]:
        size += 1 + key("ID") + key("ActivityID") + key("PointCount") + key("SubGoals") + strn(g["id"]) + strn(g["activityId"]) + 9
        subs = g["subGoals"] or []
        size += arr(len(subs)) if g["subGoals"] is not None else 1
        size += sum(1 + key("ID") + key("Name") + key("Multiplier") + strn(s["id"]) + strn(s["name"]) + 9 for s in subs)
    size += arr(len(period["logs"]))
    for l in period["logs"]:
        size += 1 + sum(key(k) for k in ("Date", "ID", "SubActivityID", "GoalID", "SubGoalID", "Description", "SubmitTime", "Amount", "Score"))
        size += tm(l["date"]) + strn(l["id"]) + strn(l["subActivityId"]) + strn(l["goalId"]) + strn(l["subGoalId"])
        size += strn(l["description"]) + tm(l["submitTime"]) + 9
        s = l["score"]
        size += 1 if s is None else 1 + sum(key(k) for k in ("ActivityScore", "Amount", "SubGoalMultiplier", "DailyBonus", "Total")) + 36 + (1 if s["subGoalMultiplier"] is None else 9)
    return size


def mean_record_bytes(server, cookie, targets):
    sizes = []
    for line in open(targets):
        pid = line.split()[0]
        req = urllib.request.Request("http://127.0.0.1:%d/api/period/%s" % (server.port, pid), headers={"Cookie": "tidewren_sessid=" + cookie})
        sizes.append(msgpack_size(json.load(urllib.request.urlopen(req, timeout=60))["period"]))
    return sum(sizes) / len(sizes)




if __name__ == "__main__":
    class _Server:
        port = int(sys.argv[1])
    print("%.0f" % mean_record_bytes(_Server, sys.argv[2], sys.argv[3]))
