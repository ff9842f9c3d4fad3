"""The world around the program in the end-to-end tests, all inside the test sandbox's own network
and mount namespaces: the game host mapped to loopback in /etc/hosts, a throw-away CA trusted
through the system bundle, a local HTTPS game server that records every request, packet capture
of the checker's probes, and reading the screen with OCR."""

import base64
import http.server
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from harness import Listener, end_by_closing_stdin, run, screenshot, wait_until  # noqa: E402

GAME_HOST = os.environ.get("TK_GAME_HOST", "tarvikkorvo.com")
USER_AGENT = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/18.0 Safari/605.1.15 TarvikKorvoApp/1.0")
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# Another site than the game's, over HTTPS too (a sign-in provider, a video site).
OTHER_SITE = "signin.test"
# One thread: tesseract's OpenMP start-up costs more than it saves on a screenshot.
OCR_ENV = dict(os.environ, OMP_THREAD_LIMIT="1")


class Network:
    """Maps the game host to a loopback address and makes WebKit trust a CA of this run."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tk-net-")
        self.hosts = os.path.join(self.dir, "hosts")
        self.map_host()
        run(["mount", "--bind", self.hosts, "/etc/hosts"]).check_returncode()
        self._make_certificates()
        bundle = os.path.join(self.dir, "bundle.crt")
        with open(bundle, "w") as out:
            with open(SYSTEM_BUNDLE) as system:
                out.write(system.read())
            with open(self.ca) as ca:
                out.write(ca.read())
        run(["mount", "--bind", bundle, SYSTEM_BUNDLE]).check_returncode()

    def close(self):
        run(["umount", SYSTEM_BUNDLE])
        run(["umount", "/etc/hosts"])
        shutil.rmtree(self.dir, ignore_errors=True)

    def map_host(self, *addresses, others=None):
        """Points the game host at `addresses`, in this order (none: the name is unknown), and
        each name of `others` at its address. Takes effect at the next lookup: the resolver reads
        the file every time."""
        with open(self.hosts, "w") as hosts:
            hosts.write("127.0.0.1 localhost\n")
            for address in addresses:
                hosts.write("{} {}\n".format(address, GAME_HOST))
            for name, address in (others or {}).items():
                hosts.write("{} {}\n".format(address, name))

    def _make_certificates(self):
        d = self.dir
        self.ca, ca_key = os.path.join(d, "ca.crt"), os.path.join(d, "ca.key")
        self.cert, self.key = os.path.join(d, "server.crt"), os.path.join(d, "server.key")
        csr, ext = os.path.join(d, "server.csr"), os.path.join(d, "server.ext")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", self.ca, "-days", "2",
             "-subj", "/CN=TARVIK KORVO test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"]).check_returncode()
        run(["openssl", "req", *ec, "-keyout", self.key, "-out", csr,
             "-subj", "/CN=" + GAME_HOST]).check_returncode()
        with open(ext, "w") as out:
            # The game's host, the other hosts of its site, and another site of this run's.
            out.write("subjectAltName=DNS:{0},DNS:*.{0},DNS:{1}\nbasicConstraints=CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n".format(GAME_HOST, OTHER_SITE))
        run(["openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key,
             "-CAcreateserial", "-out", self.cert, "-days", "2",
             "-extfile", ext]).check_returncode()
        # The same name, signed by nobody the system trusts.
        self.untrusted_cert = os.path.join(d, "untrusted.crt")
        self.untrusted_key = os.path.join(d, "untrusted.key")
        run(["openssl", "req", "-x509", *ec, "-keyout", self.untrusted_key, "-out",
             self.untrusted_cert, "-days", "2", "-subj", "/CN=" + GAME_HOST,
             "-addext", "subjectAltName=DNS:" + GAME_HOST]).check_returncode()


class Request:
    def __init__(self, handler):
        parts = urllib.parse.urlsplit(handler.path)
        self.path = parts.path
        self.query = urllib.parse.parse_qs(parts.query)
        self.raw_query = parts.query
        self.headers = dict(handler.headers.items())
        self.time = time.time()

    def __repr__(self):
        return "<{} ?{}>".format(self.path, self.raw_query)


class GameServer:
    """The game's HTTPS server on port 443 of `address`; records every request.
    `pages` maps a path to (content type, body, extra headers[, status[, declared length]]), or to
    a function of the request that returns one; it may be changed while the server runs.
    `trusted`: its certificate is signed by the test CA (else by nobody the system trusts).
    `nodelay`: each answer's head and body leave at once, as from a web server (which sets
    TCP_NODELAY), instead of the body waiting for the client's delayed acknowledgement (40 ms)."""

    def __init__(self, network, address, pages, trusted=True, nodelay=False):
        self.network, self.address, self.pages = network, address, pages
        self.trusted = trusted
        self.nodelay = nodelay
        self.requests = []
        self.handshake_errors = []  # why each TLS handshake that failed did
        self.handler_errors = []  # a page handler's own failures (a broken fixture)
        self._lock = threading.Lock()
        self._server = None
        self._connections = set()  # open now: a stopped server ends them too

    def start(self):
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                if outer.nodelay:
                    self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                try:
                    self.request.do_handshake()
                except (ssl.SSLError, OSError):
                    # The checker's probes close without a TLS handshake; so does a client
                    # that refuses the certificate.
                    outer.handshake_errors.append(str(sys.exc_info()[1]))
                    self.request.tk_handshake_failed = True
                    raise
                with outer._lock:
                    outer._connections.add(self.request)
                super().setup()

            def finish(self):
                with outer._lock:
                    outer._connections.discard(self.request)
                super().finish()

            def do_GET(self):
                request = Request(self)
                with outer._lock:
                    outer.requests.append(request)
                page = outer.pages.get(request.path, ("text/plain", b"not found", {}, 404))
                if callable(page):
                    page = page(request)
                content_type, body, headers = page[:3]
                status = page[3] if len(page) > 3 else 200
                # A declared length longer than the body: the connection drops mid-page.
                length = page[4] if len(page) > 4 else len(body)
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(length))
                self.send_header("Cache-Control", "no-store")
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)
                if length != len(body):
                    self.wfile.flush()
                    self.close_connection = True

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                if getattr(request, "tk_handshake_failed", False):
                    return
                failure = sys.exc_info()[1]
                # A client that goes away while it is answered is the network's doing (an
                # OSError: reset, broken pipe, TLS closed short); anything else is the fixture's
                # fault, never a failure of the program under test.
                if not isinstance(failure, OSError):
                    outer.handler_errors.append(traceback.format_exc())

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if self.trusted:
            context.load_cert_chain(self.network.cert, self.network.key)
        else:
            context.load_cert_chain(self.network.untrusted_cert, self.network.untrusted_key)
        server = Server((self.address, 443), Handler)
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        self._server = server
        self.started = time.time()
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop(self):
        """Down, as a host that is gone: its listener and every connection open to it (a browser
        would otherwise go on with a kept-alive one). A page handler that failed meanwhile fails
        the test: a broken fixture must not pass for the program's failure."""
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
            with self._lock:
                connections, self._connections = self._connections, set()
            for connection in connections:
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self.check()

    def check(self):
        if self.handler_errors:
            errors, self.handler_errors = self.handler_errors, []
            raise AssertionError("the game server's page handler failed:\n" + "\n".join(errors))

    def requests_for(self, path):
        with self._lock:
            return [r for r in self.requests if r.path == path]

    def wait_for(self, path, timeout=15, count=1):
        found = wait_until(lambda: len(self.requests_for(path)) >= count, timeout)
        return self.requests_for(path) if found else []


class PlainSite:
    """Another site than the game's, over plain HTTP on port 80 of `address`, serving `page` at
    every path."""

    def __init__(self, address, page):
        body = page.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self._server = Server((address, 80), Handler)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def stop(self):
        self._server.shutdown()
        self._server.server_close()


class Blackhole:
    """A listener on port 443 whose accept queue is full: connection attempts get no answer."""

    def __init__(self, address):
        self.sockets = []
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, 443))
        listener.listen(0)
        self.sockets.append(listener)
        for _ in range(2):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex((address, 443))
            self.sockets.append(filler)
        time.sleep(0.2)

    def close(self):
        for s in self.sockets:
            s.close()


class ConnectProxy(Listener):
    """An HTTP proxy on `address`:3128, as a school's or an office's network has: it tunnels
    CONNECT requests to `upstream` (its own name service, so to speak), whatever name they give,
    and records each request line."""

    def __init__(self, address, upstream="127.0.0.1", password=None):
        """`password`: (user, password) the proxy asks for (Basic), answering 407 until given."""
        self.requests = []
        self._upstream = upstream
        self._credentials = None
        if password:
            self._credentials = "Basic " + base64.b64encode(
                "{}:{}".format(*password).encode()).decode()
        super().__init__(address, 3128)

    def _accepted(self, connection):
        threading.Thread(target=self._tunnel, args=(connection,), daemon=True).start()

    def _tunnel(self, client):
        with client:
            client.settimeout(5)
            while True:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = client.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
                self.requests.append(lines[0])
                given = [h.split(":", 1)[1].strip() for h in lines[1:]
                         if h.lower().startswith("proxy-authorization:")]
                if self._credentials is None or given == [self._credentials]:
                    break
                # Kept open: the client sends its retry with the password on this connection.
                client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                               b"Proxy-Authenticate: Basic realm=\"school\"\r\n"
                               b"Content-Length: 0\r\n\r\n")
                client.settimeout(120)
            line = lines[0]
            words = line.split()
            if len(words) < 2 or words[0] != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            port = int(words[1].rsplit(":", 1)[1])
            try:
                upstream = socket.create_connection((self._upstream, port), timeout=5)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                client.settimeout(None)
                upstream.settimeout(None)
                pump = threading.Thread(target=self._pump, args=(upstream, client), daemon=True)
                pump.start()
                self._pump(client, upstream)
                pump.join(5)

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class FakePortal:
    """The desktop portal's colour-scheme setting, answering `value` (tests/support/fake_portal)."""

    def __init__(self, value):
        self.lines = []
        self._process = subprocess.Popen([os.environ["TK_FAKE_PORTAL"], str(value)],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if not wait_until(lambda: "ready" in self.lines, 10):
            self.stop()
            raise RuntimeError("the fake portal did not start")

    def _read(self):
        for line in self._process.stdout:
            self.lines.append(line.strip())

    def reads_by(self, pid):
        """The colour-scheme reads that process `pid` made."""
        return [line for line in self.lines
                if line == "Read org.freedesktop.appearance color-scheme {}".format(pid)]

    def emit(self, value):
        self._process.stdin.write("emit {}\n".format(value))
        self._process.stdin.flush()

    def stop(self):
        end_by_closing_stdin(self._process)
        self._reader.join(5)
        self._process.stdout.close()


class FakeSessionManager:
    """The desktop's session manager and screen saver (tests/support/fake_session_manager): every
    Inhibit and Uninhibit call, as ("Inhibit", cookie, flags, pid, reason) and ("Uninhibit",
    cookie, pid); ("Gone", cookie, pid) for an inhibition its program still held when it left the
    bus, which the session manager drops."""

    def __init__(self, *options):
        """`options`: "--silent" (Inhibit is never answered), "--late", "MS"."""
        self.calls = []
        self._process = subprocess.Popen([os.environ["TK_FAKE_SESSION_MANAGER"], *options],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self._ready = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if not self._ready.wait(10):
            self.stop()
            raise RuntimeError("the fake session manager did not start")

    def _read(self):
        for line in self._process.stdout:
            words = line.split(maxsplit=4)
            if words == ["ready"]:
                self._ready.set()
            elif words[0] == "Inhibit":
                self.calls.append(("Inhibit", int(words[1]), int(words[2]), int(words[3]),
                                   words[4].strip()))
            else:
                self.calls.append((words[0], int(words[1]), int(words[2])))

    def by(self, pid):
        return [call for call in self.calls if call[-2 if call[0] == "Inhibit" else -1] == pid]

    def stop(self):
        end_by_closing_stdin(self._process)
        self._reader.join(5)
        self._process.stdout.close()


class ProbeCapture:
    """Connection attempts to port 443 on loopback: their times and target addresses (tcpdump)."""

    def __init__(self):
        self.times = []
        self.targets = []
        self._process = subprocess.Popen(
            ["tcpdump", "-i", "lo", "-n", "-l", "-tt",
             "tcp dst port 443 and tcp[tcpflags] & tcp-syn != 0 and tcp[tcpflags] & tcp-ack == 0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self._listening = threading.Event()
        threading.Thread(target=self._read_status, daemon=True).start()
        if not self._listening.wait(10):
            self.stop()
            raise RuntimeError("tcpdump did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read_status(self):
        for line in self._process.stderr:
            if line.startswith("listening"):
                self._listening.set()

    def _read(self):
        for line in self._process.stdout:
            match = re.match(r"(\d+\.\d+) IP6? \S+ > (\S+)\.443:", line)
            if match:
                self.targets.append(match.group(2))
                self.times.append(float(match.group(1)))

    def stop(self):
        self._process.terminate()
        self._process.wait(5)
        self._process.stdout.close()
        self._process.stderr.close()


def _ocr(window, language, *output, psm=None, bar=False):
    """Tesseract's reading of a screenshot of the window, made dark text on light and doubled in
    size first (the page is light text on dark). `psm` 11 finds words that stand alone, such as a
    lone button label, which the default page layout analysis may drop. `bar`: the window's top
    alone, as it is (the site bar is the theme's dark text on light, which a reading of the whole
    window may leave out for the page's)."""
    handle, shot = tempfile.mkstemp(suffix=".png")
    os.close(handle)
    try:
        screenshot(shot, window)
        if os.environ.get("TK_E2E_KEEP"):
            shutil.copy(shot, os.path.join(os.environ["TK_E2E_KEEP"], "last-screen.png"))
        look = ["-crop", "x80+0+0", "+repage"] if bar else ["-negate"]
        run(["convert", shot, "-colorspace", "gray", *look, "-resize", "200%", "-level",
             "20%,80%", shot], timeout=20)
        layout = ["--psm", str(psm)] if psm else []
        return run(["tesseract", shot, "-", "-l", language, *layout, *output], timeout=30,
                   env=OCR_ENV).stdout
    finally:
        os.remove(shot)


def read_screen(window, language="eng", psm=None, bar=False):
    """The text in the window (or its top, where the site bar is), as OCR reads it."""
    return " ".join(_ocr(window, language, psm=psm, bar=bar).split())


def find_words(window, words, language="eng", psm=None):
    """Centre of the first place where `words` appear on screen, in window coordinates."""
    tsv = _ocr(window, language, "tsv", psm=psm).splitlines()
    rows = [line.split("\t") for line in tsv[1:]]
    rows = [r for r in rows if len(r) == 12 and r[11].strip()]
    for i in range(len(rows) - len(words) + 1):
        if [r[11] for r in rows[i:i + len(words)]] == list(words):
            left = int(rows[i][6])
            top = int(rows[i][7])
            last = rows[i + len(words) - 1]
            right = int(last[6]) + int(last[8])
            bottom = max(int(r[7]) + int(r[9]) for r in rows[i:i + len(words)])
            return (left + right) // 4, (top + bottom) // 4  # the shot was scaled by 2
    return None


def files_below(root):
    found = []
    for directory, _, names in os.walk(root):
        found.extend(os.path.join(directory, name) for name in names)
    return found
