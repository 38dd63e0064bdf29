#!/usr/bin/env python3
"""Trickling bodies beside other clients, for bench/trickle.sh.

  trickle.py PORT TRICKLERS SECONDS BODY_BYTES

A user logged in from 127.0.0.1 opens TRICKLERS connections that each announce a body of
BODY_BYTES to POST /api/activity/ and send it one byte every 2 s. Meanwhile, for SECONDS, four
clients from 127.0.0.2..127.0.0.5 log in again and again and four more create activities
one after the other. Prints one line: RESULT trickle_refused=.. trickle_timed_out=..
trickle_held=.. logins=.. logins_ok=.. login_p99_ms=.. writes=.. writes_ok=.. write_p99_ms=..
"""
import asyncio
import json
import sys
import time

HOST = "127.0.0.1"


async def request(source, port, method, path, body=b"", headers=()):
    """One request on a fresh connection from `source`: (status, headers, seconds)."""
    start = time.monotonic()
    reader, writer = await asyncio.open_connection(HOST, port, local_addr=(source, 0))
    head = "%s %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nConnection: close\r\n" % (method, path, len(body))
    head += "".join("%s: %s\r\n" % h for h in headers) + "\r\n"
    writer.write(head.encode() + body)
    await writer.drain()
    data = await reader.read()
    writer.close()
    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else 0
    cookies = [l.split(b":", 1)[1].strip().split(b";")[0].decode()
               for l in data.split(b"\r\n\r\n", 1)[0].split(b"\r\n") if l.lower().startswith(b"set-cookie:")]
    return status, cookies, time.monotonic() - start


async def login(source, port, name):
    body = json.dumps({"username": name, "password": "secret12"}).encode()
    await request(source, port, "POST", "/api/user/register", body)
    status, cookies, seconds = await request(source, port, "POST", "/api/user/login", body)
    return status, ("Cookie", "; ".join(cookies)), seconds


async def trickler(port, cookie, size, deadline, out):
    reader, writer = await asyncio.open_connection(HOST, port, local_addr=("127.0.0.1", 0))
    writer.write(("POST /api/activity/ HTTP/1.1\r\nHost: x\r\n%s: %s\r\nContent-Length: %d\r\n\r\n"
                  % (cookie[0], cookie[1], size)).encode())
    answer = None
    while time.monotonic() < deadline and answer is None:
        try:
            writer.write(b" ")
            await writer.drain()
            answer = await asyncio.wait_for(reader.read(200), timeout=2)
        except asyncio.TimeoutError:
            continue
        except OSError:
            answer = b""
    writer.close()
    if answer is None:
        out["held"] += 1
    elif b" 503 " in answer[:20]:
        out["refused"] += 1
    elif b" 408 " in answer[:20]:
        out["timed_out"] += 1
    else:
        out["other"] += 1


async def loop(kind, source, port, cookie, deadline, lat, ok):
    body = json.dumps({"name": "run"}).encode()
    name = "login-" + source
    while time.monotonic() < deadline:
        if kind == "login":
            status, _, seconds = await login(source, port, name)
        else:
            status, _, seconds = await request(source, port, "POST", "/api/activity/", body, [cookie])
        lat.append(seconds)
        ok.append(status == 200)


def p99_ms(values):
    values = sorted(values)
    return round(values[min(len(values) - 1, int(len(values) * 0.99))] * 1000, 1) if values else 0


async def main(port, tricklers, seconds, size):
    _, cookie, _ = await login("127.0.0.1", port, "trickler")
    out = {"held": 0, "refused": 0, "timed_out": 0, "other": 0}
    deadline = time.monotonic() + seconds
    tasks = [asyncio.create_task(trickler(port, cookie, size, deadline, out)) for _ in range(tricklers)]
    await asyncio.sleep(1)  # the bodies are in flight
    writers = []
    for i in range(4):
        _, c, _ = await login("127.0.0.%d" % (2 + i), port, "writer%d" % i)
        writers.append(c)
    login_lat, login_ok, write_lat, write_ok = [], [], [], []
    loops = [loop("login", "127.0.0.%d" % (2 + i), port, None, deadline, login_lat, login_ok) for i in range(4)]
    loops += [loop("write", "127.0.0.%d" % (2 + i), port, writers[i], deadline, write_lat, write_ok) for i in range(4)]
    await asyncio.gather(*loops)
    await asyncio.gather(*tasks)
    print("RESULT trickle_refused=%d trickle_timed_out=%d trickle_held=%d trickle_other=%d logins=%d logins_ok=%d "
          "login_p99_ms=%s writes=%d writes_ok=%d write_p99_ms=%s" % (
              out["refused"], out["timed_out"], out["held"], out["other"], len(login_ok), sum(login_ok),
              p99_ms(login_lat), len(write_ok), sum(write_ok), p99_ms(write_lat)))


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])))
