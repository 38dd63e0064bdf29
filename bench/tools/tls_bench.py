#!/usr/bin/env python3
"""TLS helpers of bench/tls.sh, against 127.0.0.1:PORT (certificates not verified):

  tls_bench.py seed PORT WORK       user "bench" with 10 activities and one period: writes
                                    WORK/cookie and WORK/targets.txt ("period goal subActivity")
  tls_bench.py idle PORT N HOLD     N TLS keep-alive connections, one small request on each,
                                    then held idle HOLD seconds; prints "ready N" once open
  tls_bench.py stall PORT N HOLD    keeps N connections in a stalled handshake for HOLD seconds:
                                    each sends a whole ClientHello (the server answers with its
                                    key share and signature) and then nothing; one closed by the
                                    server is opened anew. With "garbage" after HOLD, every
                                    fourth sends 600 random bytes instead. Prints "ready N" once
                                    all are open and, at the end, RESULT opened=<connections>
"""
import json
import os
import selectors
import socket
import ssl
import sys
import time


def context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def call(port, method, path, body=None, cookie=None):
    s = context().wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10))
    data = b"" if body is None else json.dumps(body).encode()
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(data)}\r\nConnection: close\r\n"
    if cookie:
        head += f"Cookie: tidewren_sessid={cookie}\r\n"
    s.sendall(head.encode() + b"\r\n" + data)
    got = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
    s.close()
    header, _, payload = got.partition(b"\r\n\r\n")
    return header.decode(), payload


def seed(port, work):
    creds = {"username": "bench", "password": "benchpass1"}
    call(port, "POST", "/api/user/register", creds)
    header, _ = call(port, "POST", "/api/user/login", creds)
    cookie = header.split("tidewren_sessid=")[1].split(";")[0]
    activity = None
    for i in range(10):
        _, body = call(port, "POST", "/api/activity/", {"name": f"a{i}", "dailyBonus": 1,
                       "subActivities": [{"name": "s", "unitName": "u", "value": 2}]}, cookie)
        activity = activity or json.loads(body)["activity"]
    _, body = call(port, "POST", "/api/period/", {"name": "p", "from": "2020-01-01T00:00:00Z",
                   "to": "2021-01-01T00:00:00Z", "goals": [{"activityId": activity["id"], "pointCount": 100}]}, cookie)
    period = json.loads(body)["period"]
    with open(os.path.join(work, "cookie"), "w") as f:
        f.write(cookie)
    with open(os.path.join(work, "targets.txt"), "w") as f:
        f.write(f'{period["id"]} {period["goals"][0]["id"]} {activity["subActivities"][0]["id"]}\n')


def idle(port, count, hold):
    ctx = context()
    conns = []
    for _ in range(count):
        s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10))
        s.sendall(b"GET /api/user/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        got = b""
        while b"\r\n\r\n" not in got:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
        conns.append(s)
    print("ready %d" % len(conns), flush=True)
    time.sleep(hold)


def client_hello():
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context().wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def stall(port, count, hold, garbage):
    hello = client_hello()
    sel = selectors.DefaultSelector()
    opened = 0

    def open_one():
        nonlocal opened
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(os.urandom(600) if garbage and opened % 4 == 3 else hello)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        opened += 1

    for _ in range(count):
        open_one()
    print("ready %d" % count, flush=True)
    end = time.monotonic() + hold
    while time.monotonic() < end:
        for key, _ in sel.select(timeout=0.2):
            s = key.fileobj
            try:
                data = s.recv(65536)  # the server's flight, read and ignored
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                s.close()
                open_one()
    print("RESULT opened=%d" % opened, flush=True)


if __name__ == "__main__":
    what, port = sys.argv[1], int(sys.argv[2])
    if what == "seed":
        seed(port, sys.argv[3])
    elif what == "idle":
        idle(port, int(sys.argv[3]), float(sys.argv[4]))
    else:
        stall(port, int(sys.argv[3]), float(sys.argv[4]), len(sys.argv) > 5 and sys.argv[5] == "garbage")
