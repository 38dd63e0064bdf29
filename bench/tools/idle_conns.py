#!/usr/bin/env python3
"""Opens N keep-alive connections to 127.0.0.1:PORT, makes one small request on each, and
holds them idle for HOLD seconds or until killed (load.sh measures the server's memory
meanwhile). Prints "ready N" once all are open.

  idle_conns.py PORT N HOLD
"""
import socket
import sys
import time

port, count, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
request = b"GET /api/user/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
deadline = time.monotonic() + 120
socks = []
for _ in range(count):
    if time.monotonic() > deadline:
        break
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(request)
    got = b""
    while b"\r\n\r\n" not in got:  # the answer's head; its small body comes with it
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
    socks.append(s)
print("ready %d" % len(socks), flush=True)
time.sleep(hold)
for s in socks:
    s.close()
