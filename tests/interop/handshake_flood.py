#!/usr/bin/env python3
"""Floods a TLS listener with canned ClientHellos: connect, send the hello,
close, as fast as one process can, for SECONDS. Prints the connections
made.

  handshake_flood.py HOST PORT SECONDS
"""
import socket
import ssl
import sys
import time


def client_hello():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    session = context.wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        session.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def main():
    host, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    hello = client_hello()
    made = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection((host, port), timeout=2) as conn:
                conn.sendall(hello)
            made += 1
        except OSError:
            time.sleep(0.001)
    print(made)


if __name__ == "__main__":
    main()
