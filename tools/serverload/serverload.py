#!/usr/bin/env python3
"""Hostile-client measurements against a running vantiro-server on 127.0.0.1 (never elsewhere).

  serverload.py PORT slow [--connections 200] [--runs 3]
      opens slow connections from 127.0.0.2 (one head byte every 2 s) and times another
      client's GET /health from 127.0.0.1
  serverload.py PORT bodies --pid PID [--clients 16] [--mib 56]
      sends unauthenticated 56 MiB upload bodies at once; prints each answer, its time and the
      server's peak resident memory (VmHWM)
  serverload.py PORT guess [--seconds 10] [--token TOKEN]
      guesses download codes as fast as it can; prints answers per status and the rate of 403s
  serverload.py PORT forge [--token TOKEN]
      sends a path and a code with newlines meant to forge a second log line
Each prints what it measured; none asserts a figure.
"""
import argparse
import socket
import sys
import threading
import time

HOST = "127.0.0.1"


def status_of(sock, timeout=10.0):
    sock.settimeout(timeout)
    data = b""
    while b"\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    parts = data.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def slow(args):
    for run in range(args.runs):
        held = []
        for _ in range(args.connections):
            s = socket.socket()
            s.bind(("127.0.0.2", 0))
            s.settimeout(5)
            try:
                s.connect((HOST, args.port))
                s.sendall(b"GET /health HTTP/1.1\r\n")
                held.append(s)
            except OSError:
                s.close()
        stop = threading.Event()

        def trickle():
            while not stop.wait(2):
                for s in held:
                    try:
                        s.send(b"X")
                    except OSError:
                        pass

        t = threading.Thread(target=trickle)
        t.start()
        time.sleep(3)
        start = time.monotonic()
        probe = socket.create_connection((HOST, args.port), timeout=10)
        probe.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
        code = status_of(probe)
        elapsed = time.monotonic() - start
        probe.close()
        alive = 0
        for s in held:
            try:
                s.setblocking(False)
                if s.recv(1, socket.MSG_PEEK) == b"":
                    continue
            except BlockingIOError:
                alive += 1
                continue
            except OSError:
                continue
        stop.set()
        t.join()
        for s in held:
            s.close()
        print(f"run {run + 1}: {len(held)} slow connections opened, {alive} still held by the server after 3 s; "
              f"other client's /health: {code} in {elapsed * 1000:.0f} ms")


def peak_memory(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM"):
                return line.split()[1] + " kB"
    return "?"


def bodies(args):
    size = args.mib << 20
    results = []

    def one(i):
        start = time.monotonic()
        s = socket.create_connection((HOST, args.port), timeout=10)
        head = (f"POST /recieveVotersData.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                f"boundary=b\r\nContent-Length: {size}\r\n\r\n").encode()
        s.sendall(head)
        chunk = b"x" * (1 << 20)
        code = 0
        sent = 0
        s.settimeout(0.05)
        # Keep sending the body until the answer comes, as a client without Expect would.
        while sent < size:
            try:
                sent += s.send(chunk)
            except (socket.timeout, BlockingIOError):
                pass
            except OSError:
                break
            try:
                data = s.recv(4096, socket.MSG_PEEK)
                if data:
                    break
            except (socket.timeout, BlockingIOError):
                pass
            except OSError:
                break
        try:
            code = status_of(s, 5)
        except OSError:
            code = -1
        results.append((i, code, time.monotonic() - start, sent))
        s.close()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, code, elapsed, sent in sorted(results):
        print(f"client {i}: {code} after {elapsed * 1000:.0f} ms, {sent >> 20} MiB of the body sent")
    print(f"server peak resident memory (VmHWM): {peak_memory(args.pid)}")


def auth(args):
    return (b"Authorization: Bearer " + args.token.encode() + b"\r\n") if args.token else b""


def guess(args):
    counts = {}
    end = time.monotonic() + args.seconds
    n = 0
    while time.monotonic() < end:
        code = f"{(n * 7919) % 1000000000:09d}".encode()
        body = (b"--b\r\nContent-Disposition: form-data; name=\"syncDataReq\"\r\n\r\n" + code + b"\r\n--b--\r\n")
        s = socket.create_connection((HOST, args.port), timeout=10)
        s.sendall(b"POST /syncAttendants.php HTTP/1.1\r\nHost: x\r\n" + auth(args) + b"Content-Type: multipart/form-data; boundary=b\r\n"
                  b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        st = status_of(s)
        s.close()
        counts[st] = counts.get(st, 0) + 1
        n += 1
    print(f"{n} attempts in {args.seconds} s: " + ", ".join(f"{k}: {v}" for k, v in sorted(counts.items())))
    print(f"codes actually tried (403 answers): {counts.get(403, 0) / args.seconds:.2f} per second")


def forge(args):
    s = socket.create_connection((HOST, args.port), timeout=10)
    s.sendall(b"GET /room%0a2026-01-01T00:00:00.000Z%20#1%20127.0.0.1%20GET%20/admin%20200?code=x HTTP/1.1\r\n"
              b"Host: x\r\n\r\n")
    print("path with an encoded newline:", status_of(s))
    s.close()
    body = (b"--b\r\nContent-Disposition: form-data; name=\"voterData\"\r\n\r\n"
            b"(\"5\" , 7,1,3,0 , now() ,\"R1\nforged 200 installation R1: stored 1000 vote rows\")\r\n--b--\r\n")
    s = socket.create_connection((HOST, args.port), timeout=10)
    s.sendall(b"POST /recieveVotersData.php HTTP/1.1\r\nHost: x\r\n" + auth(args) + b"Content-Type: multipart/form-data; boundary=b\r\n"
              b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    print("installation code with a newline:", status_of(s))
    s.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("what", choices=["slow", "bodies", "guess", "forge"])
    p.add_argument("--connections", type=int, default=200)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--clients", type=int, default=16)
    p.add_argument("--mib", type=int, default=56)
    p.add_argument("--pid", type=int, default=0)
    p.add_argument("--seconds", type=int, default=10)
    p.add_argument("--token", default="")
    args = p.parse_args()
    args.connections = min(args.connections, 1000)
    args.clients = min(args.clients, 64)
    args.seconds = min(args.seconds, 60)
    {"slow": slow, "bodies": bodies, "guess": guess, "forge": forge}[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
