#!/usr/bin/python3
"""The web console's bounds and refusals against a real `korvel-service
web`: a slow head is closed after the silence allowed, connections beyond
those allowed from one address are closed at once while the allowed ones
go on, a huge head and a body are refused, and the console answers again
after each; a users file others may read is refused, plain HTTP beyond the
loopback is refused before anything listens, and HTTPS serves with the
certificate given.

  web_bounds.py KORVEL_SERVICE
Exits 0 or 1."""
import os
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_fixture as fx  # noqa: E402

PER_CLIENT = 4


def connect(console):
    host, port = console.address.rsplit(":", 1)
    return socket.create_connection((host, int(port)), timeout=30)


def closed_within(sock, seconds):
    """Whether the server ends the connection within seconds (after any answer)."""
    sock.settimeout(seconds)
    try:
        while sock.recv(65536):
            pass
        return True
    except (socket.timeout, TimeoutError):
        return False
    except ConnectionResetError:
        return True


def answers(console, seconds=20):
    """Whether the console serves a page within seconds: connections just
    closed count against their client until the server has seen them go."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            if console.get("/day")[0] == 200:
                return True
        except (ConnectionError, OSError):
            pass
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


def status_line(sock):
    data = b""
    sock.settimeout(30)
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, BrokenPipeError):
        pass
    return data.split(b"\r\n", 1)[0].decode(errors="replace")


def main():
    service = sys.argv[1]
    console = fx.Console(service, ["--timeout", "1", "--max-per-client", str(PER_CLIENT), "--max-request", "8192"])
    try:
        # A head that never ends: closed once silent for the timeout. The
        # bound is generous: only that it ends is the point.
        slow = connect(console)
        slow.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        fx.check("a slow head is closed", closed_within(slow, 20))
        slow.close()
        fx.check("the console answers after a slow head", answers(console))

        # Connections from one address beyond those allowed: each held one
        # has had an answer and stays open (a long timeout), so that the
        # server has them all; one more is closed with no answer.
        console.stop_web()
        console.start_web(["--timeout", "60", "--max-per-client", str(PER_CLIENT), "--max-request", "8192"])
        held = [connect(console) for _ in range(PER_CLIENT)]
        for sock in held:
            sock.sendall(b"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            status_line(sock)
        extra = connect(console)
        try:
            extra.sendall(b"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        except (ConnectionResetError, BrokenPipeError):
            pass
        line = status_line(extra)
        fx.check("a connection beyond those of one client is closed unanswered", line == "", line)
        extra.close()
        for sock in held:
            sock.close()
        fx.check("the console answers once they are gone", answers(console))

        # A head larger than a connection's memory, and a request with a body.
        huge = connect(console)
        try:
            huge.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + b"a" * 100000 + b"\r\n\r\n")
        except (ConnectionResetError, BrokenPipeError):
            pass
        line = status_line(huge)
        fx.check("a huge head is refused", line == "" or line.split(" ")[1] in ("413", "431"), line)
        huge.close()
        body = connect(console)
        body.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n")
        line = status_line(body)
        fx.check("a request with a body is refused", " 413 " in line + " ", line)
        body.close()
        post = connect(console)
        post.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")
        line = status_line(post)
        fx.check("another method than GET is refused", " 405 " in line + " ", line)
        post.close()
        fx.check("the console answers after them", answers(console))
        fx.check("the stylesheet has the same headers", console.get("/style.css")[1].get("Content-Security-Policy",
                                                                                         "").startswith("default-src"))

        # Stopped while wrong logins are held back: it ends, and cleanly.
        held = []
        for _ in range(3):
            sock = connect(console)
            sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic b3BlcmF0b3I6d3Jvbmc=\r\n\r\n")
            held.append(sock)
        time.sleep(0.3)
        console.stop_web()
        for sock in held:
            sock.close()
        fx.check("stopped while logins are held: exit 0", console.exit_status == 0, str(console.exit_status))

        def web(*options):
            return subprocess.run([service, "web", "--db", console.db, *options], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=30)

        # Refusals before serving.
        os.chmod(console.users, 0o644)
        run = web("--listen", "127.0.0.1:0", "--users", console.users)
        fx.check("a users file others may read is refused", run.returncode == 1 and b"others may read it" in run.stderr,
                 run.stderr.decode())
        os.chmod(console.users, 0o600)
        # An address of no host here (TEST-NET-1): were the refusal gone,
        # the bind would fail too, and nothing would listen beyond the loopback.
        run = web("--listen", "192.0.2.1:0", "--users", console.users)
        fx.check("plain HTTP beyond the loopback is refused", run.returncode == 1 and b"only on the loopback" in
                 run.stderr, run.stderr.decode())

        # A config file as the service's is read: an option given twice is
        # refused with both its lines, an unknown one with its line.
        for what, text, says in [
                ("an option given twice", "listen = 127.0.0.1:0\n# the store\nlisten = 127.0.0.1:1\n",
                 b":3: listen: given twice, on lines 1 and 3"),
                ("an unknown option", "\nlistn = 127.0.0.1:0\n", b":2: not an option of web")]:
            config = os.path.join(console.work, "web.conf")
            with open(config, "w") as f:
                f.write(text)
            run = web("--config", config, "--users", console.users, "--check")
            fx.check("the config file: " + what + " is refused", run.returncode == 2 and says in run.stderr,
                     "%d %s" % (run.returncode, run.stderr.decode()))

        # HTTPS with a certificate of the test's own.
        cert, key = os.path.join(console.work, "cert.pem"), os.path.join(console.work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        console.start_web(["--cert", cert, "--key", key])
        console.url = "https://" + console.address
        context = ssl.create_default_context(cafile=cert)
        import urllib.request
        opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context))
        urllib.request.install_opener(opener)
        status, _, page = console.get("/")
        fx.check("HTTPS: the calls behind the login", status == 200 and b"<h1>Calls</h1>" in page, str(status))
        plain = connect(console)
        plain.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        fx.check("HTTPS: a plain request gets no page", b"<h1>" not in plain.recv(65536))
        plain.close()
    finally:
        console.close()
    return 1 if fx.failures else 0


if __name__ == "__main__":
    sys.exit(main())
