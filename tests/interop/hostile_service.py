#!/usr/bin/env python3
"""A registration service that is anything but one, for the library to meet
on 127.0.0.1. It prints its port, then serves every connection the way MODE
says until the caller closes it:

  flood      bytes without end, as fast as the connection takes them
  trickle    20 KB a second of noise without end
  long-line  10 MB with no line end, then silence
  noise      "Login OK #" for the login line, then 2 MB of 8-bit noise
  unasked    "Login OK #" and 16 ACKs for the login line, then never a word
  late-busy  silence for 300 ms, then "BUSY", and the connection closed

Each connection is counted in COUNT_FILE (one line each), when given.

  hostile_service.py MODE [COUNT_FILE]
  hostile_service.py measure FILE COMMAND...   runs COMMAND; writes its exit
                                          status, seconds and largest resident KB to FILE
"""
import os
import random
import resource
import socket
import subprocess
import sys
import threading
import time

ACK, NAK = b"\x06", b"\x15"


def read_line(conn):
    line = b""
    while not line.endswith(b"\n"):
        piece = conn.recv(4096)
        if not piece:
            return None
        line += piece
    return line


def drain(conn):
    while conn.recv(65536):
        pass


def noise(size, seed=1):
    return random.Random(seed).randbytes(size)


def serve(mode, conn):
    # Text that can never be an answer: neither ACK nor NAK nor a word the
    # library waits for.
    filler = b"x" * 65536
    if mode == "flood":
        while True:
            conn.sendall(filler)
    elif mode == "trickle":
        piece = bytes(b for b in noise(4096) if b not in ACK + NAK)
        while True:
            conn.sendall(piece[:2048])
            time.sleep(0.1)
    elif mode == "long-line":
        for _ in range(160):
            conn.sendall(filler)
        drain(conn)
    elif mode == "noise":
        if read_line(conn) is None:
            return
        conn.sendall(b"Login OK #")
        conn.sendall(noise(2 * 1024 * 1024))
        drain(conn)
    elif mode == "unasked":
        if read_line(conn) is None:
            return
        conn.sendall(b"Login OK #" + ACK * 16)
        drain(conn)
    elif mode == "late-busy":
        time.sleep(0.3)
        conn.sendall(b"BUSY")


def handle(mode, conn):
    try:
        serve(mode, conn)
    except OSError:
        pass   # the caller hung up
    finally:
        conn.close()


def measure(result, command):
    start = time.monotonic()
    status = subprocess.call(command)
    seconds = time.monotonic() - start
    rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    with open(result, "w") as f:
        f.write(f"{status} {seconds:.1f} {rss}\n")


def main():
    if sys.argv[1] == "measure":
        measure(sys.argv[2], sys.argv[3:])
        return
    mode = sys.argv[1]
    count_file = sys.argv[2] if len(sys.argv) > 2 else None
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        if count_file:
            with open(count_file, "a") as f:
                f.write("call\n")
        threading.Thread(target=handle, args=(mode, conn), daemon=True).start()


if __name__ == "__main__":
    main()
