#!/usr/bin/env python3
"""Samples the anonymous resident memory (RssAnon) of process PID every INTERVAL_MS for
SECONDS seconds, and prints the highest seen with the first:

  peak_rss.py PID SECONDS [INTERVAL_MS [CAP_MIB]]

With CAP_MIB, a process whose RssAnon passes that many MiB is killed (SIGKILL) at once, so
that a run that would take the machine's memory stops there. Prints one line:
RESULT before_kib=.. peak_kib=.. samples=.. killed=0|1 (before: the first sample).
"""
import os
import signal
import sys
import time


def anon_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    interval = (float(sys.argv[3]) if len(sys.argv) > 3 else 5) / 1000
    cap = int(sys.argv[4]) * 1024 if len(sys.argv) > 4 else 0
    before = peak = samples = killed = 0
    end = time.monotonic() + seconds
    try:
        before = peak = anon_kib(pid)
        samples = 1
        while time.monotonic() < end:
            time.sleep(interval)
            now = anon_kib(pid)
            samples += 1
            peak = max(peak, now)
            if cap and now > cap:
                os.kill(pid, signal.SIGKILL)
                killed = 1
                break
    except (OSError, ValueError):  # the process is gone
        pass
    print("RESULT before_kib=%d peak_kib=%d samples=%d killed=%d" % (before, peak, samples, killed), flush=True)


if __name__ == "__main__":
    main()
