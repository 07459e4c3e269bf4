"""A korvel-service web console on a store filled through real calls, for
the web tests: a real korvel-service on 127.0.0.1 takes the calls placed
with `korvel-service call`, is stopped, and `korvel-service web` is started
on its store with a users file of one user. Everything lives in a temp
dir that the fixture removes."""
import base64
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

USER, PASSWORD = "operator", "correct horse battery staple"

# A card that would script the page if any byte of it were markup, with
# Windows-1252 letters (e acute, the euro sign, curly quotes) around it.
HOSTILE_CARD = (
    b"Name: <script>document.title='pwned';console.error('pwned')</script>\r\n"
    b"Photo: <img src=x onerror=\"document.title='pwned'\">\r\n"
    b"Site: <a href=\"javascript:document.title='pwned'\">home</a>\r\n"
    b"City: Z\xfcrich, caf\xe9 \x80 5 \x93quoted\x94 & <b>bold</b>\r\n"
)
PLAIN_CARD = b"Name: Jane Doe\r\nProduct: KORVEL 1.6\r\nSerial: 12345\r\n"


def await_file(path, process, what, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return open(path).read()
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise SystemExit(f"FAIL: {what} did not start")


class Console:
    """The store, its calls and a running web console."""

    def __init__(self, service, web_options=()):
        self.service = service
        self.work = tempfile.mkdtemp(prefix="korvel-web-")
        self.db = os.path.join(self.work, "service.db")
        self.users = os.path.join(self.work, "users")
        self.web = None
        self.exit_status = None   # of the last web stopped
        self.calls = []   # (customer, card, outcome) in the order placed
        self._fill()
        subprocess.run([service, "web-user", self.users, USER], input=(PASSWORD + "\n").encode(),
                       check=True, stdout=subprocess.DEVNULL)
        self.start_web(web_options)

    @contextlib.contextmanager
    def _service(self, *options):
        """A korvel-service on the store while the block runs: its address."""
        ready = os.path.join(self.work, "service.ready")
        if os.path.exists(ready):
            os.remove(ready)
        process = subprocess.Popen([self.service, "--listen", "127.0.0.1:0", "--db", self.db, "--ready-file", ready,
                                    "--quiet", *options], stderr=subprocess.DEVNULL)
        try:
            line = await_file(ready, process, "korvel-service").split()[0]
            yield line.split(":", 1)[1]
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait()

    def _call(self, address, card, customer):
        path = os.path.join(self.work, "card")
        with open(path, "wb") as f:
            f.write(card)
        return subprocess.run([self.service, "call", address, path, "--customer", customer],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def _fill(self):
        with self._service() as address:
            assert self._call(address, HOSTILE_CARD, "0814711") == 0
            self.calls.append(("0814711", HOSTILE_CARD, "complete"))
            for i in range(55):   # more than a page
                customer = "081%04d" % (5000 + i)
                assert self._call(address, PLAIN_CARD, customer) == 0
                self.calls.append((customer, PLAIN_CARD, "complete"))
        # A login the service refuses: a partial call of no blocks.
        with self._service("--test-faults", "--login-naks", "5") as address:
            self._call(address, PLAIN_CARD, "0814713")
            self.calls.append((None, None, "partial"))
        # One the service hangs up on after its first block.
        with self._service("--test-faults", "--drop-after-block", "1") as address:
            self._call(address, PLAIN_CARD * 200, "0814712")
            self.calls.append(("0814712", None, "partial"))

    def start_web(self, options=()):
        ready = os.path.join(self.work, "web.ready")
        if os.path.exists(ready):
            os.remove(ready)
        self.log = open(os.path.join(self.work, "web.log"), "ab")
        self.web = subprocess.Popen([self.service, "web", "--listen", "127.0.0.1:0", "--db", self.db, "--users",
                                     self.users, "--ready-file", ready, *options], stderr=self.log)
        self.address = await_file(ready, self.web, "korvel-service web").split()[1]
        self.url = "http://" + self.address

    def stop_web(self):
        if self.web and self.web.poll() is None:
            self.web.send_signal(signal.SIGTERM)
            self.exit_status = self.web.wait(timeout=20)
        self.web = None

    def cards(self, *options):
        return subprocess.run([self.service, "cards", "--db", self.db, *options], check=True,
                              stdout=subprocess.PIPE).stdout

    def get(self, path, password=PASSWORD, user=USER):
        """(status, headers, body) of a GET with that login (None: none)."""
        request = urllib.request.Request(self.url + path)
        if password is not None:
            token = base64.b64encode(f"{user}:{password}".encode()).decode()
            request.add_header("Authorization", "Basic " + token)
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def close(self):
        self.stop_web()
        shutil.rmtree(self.work, ignore_errors=True)


failures = 0


def check(what, ok, detail=""):
    global failures
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok or not detail else f": {detail}"))
    if not ok:
        failures += 1
