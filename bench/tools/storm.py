#!/usr/bin/env python3
"""A login storm for bench/load.sh: CONNS keep-alive connections to 127.0.0.1:PORT, each
posting the same login body again as soon as its last answer came, for SECONDS seconds.

  storm.py PORT CONNS SECONDS ADDRESSES USER PASSWORD [PROCS]

ADDRESSES is how many loopback source addresses the connections are spread over:
1 binds none (every connection comes from 127.0.0.1); N > 1 binds connection i to address
i mod N of 127.1.0.1, 127.1.0.2, ..., so that a limit kept per client address meets N
clients. The connections are shared among PROCS processes (default 4), each one event loop.
A connection that the server closes is opened again from the same address. Prints one
line: RESULT requests=.. seconds=.. rps=.. p50_us=.. p99_us=.. errors=.. s200=.. s401=..
s429=.. s503=.. and sNNN=.. for any other status seen (answers by status; errors: connections
that failed to open or broke).
"""
import asyncio
import multiprocessing
import sys
import time

HOST = "127.0.0.1"


def address(i, count):
    if count <= 1:
        return None
    k = i % count
    return "127.1.%d.%d" % (k // 250, k % 250 + 1)


async def one_connection(port, source, request, deadline, out):
    """Sends the request again and again until the deadline; records status and latency."""
    while time.monotonic() < deadline:
        try:
            local = (source, 0) if source else None
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection(HOST, port, local_addr=local), timeout=10)
        except (OSError, asyncio.TimeoutError):
            out["errors"] += 1
            await asyncio.sleep(0.05)
            continue
        try:
            while time.monotonic() < deadline:
                t0 = time.monotonic()
                writer.write(request)
                head = await reader.readuntil(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                status = int(lines[0].split(" ", 2)[1])
                length, close = 0, False
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    name = name.strip().lower()
                    if name == "content-length":
                        length = int(value.strip())
                    elif name == "connection" and value.strip().lower() == "close":
                        close = True
                if length:
                    await reader.readexactly(length)
                out["lat"].append(time.monotonic() - t0)
                out["s%d" % status] = out.get("s%d" % status, 0) + 1
                if close:
                    break
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError, IndexError):
            out["errors"] += 1
        finally:
            writer.close()


async def storm(port, sources, request, seconds):
    out = {"errors": 0, "lat": []}
    deadline = time.monotonic() + seconds
    tasks = [asyncio.create_task(one_connection(port, s, request, deadline, out)) for s in sources]
    # A request sent before the deadline gets at most 5 s more for its answer.
    _, pending = await asyncio.wait(tasks, timeout=seconds + 5)
    for t in pending:
        t.cancel()
    await asyncio.gather(*pending, return_exceptions=True)
    return out


def run(job):
    port, sources, request, seconds = job
    return asyncio.run(storm(port, sources, request, seconds))


def main():
    port, conns, seconds, addresses = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    user, password = sys.argv[5], sys.argv[6]
    procs = int(sys.argv[7]) if len(sys.argv) > 7 else 4
    body = ('{"username":"%s","password":"%s"}' % (user, password)).encode()
    request = (b"POST /api/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
    sources = [address(i, addresses) for i in range(conns)]
    jobs = [(port, sources[p::procs], request, seconds) for p in range(procs) if sources[p::procs]]
    with multiprocessing.Pool(len(jobs)) as pool:
        results = pool.map(run, jobs)
    keys = sorted({k for r in results for k in r if k != "lat"} | {"s200", "s401", "s429", "s503"})
    total = {k: sum(r.get(k, 0) for r in results) for k in keys}
    lat = sorted(x for r in results for x in r["lat"])
    def pct(p):
        return int(lat[min(len(lat) - 1, int(p * len(lat)))] * 1e6) if lat else 0
    print("RESULT requests=%d seconds=%.3f rps=%.1f p50_us=%d p99_us=%d %s" % (
        len(lat), seconds, len(lat) / seconds, pct(0.5), pct(0.99),
        " ".join("%s=%d" % kv for kv in total.items())), flush=True)


if __name__ == "__main__":
    main()
