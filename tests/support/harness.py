"""Drives the shipped binary from outside, as a user and a desktop would, inside the test sandbox
(tests/support/sandbox): starts it with a private HOME, finds its window, reads X properties,
sends window-manager close requests, takes screenshots. Every wait is bounded."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("TK_BINARY", "")
TITLE = "TARVIK : KORVO"


def require_sandbox():
    """Skips the tests (from setUp or setUpClass) when run outside tests/support/sandbox; fails
    them in CI, where nothing may skip."""
    if os.environ.get("TK_SANDBOX") != "1":
        reason = "needs tests/support/sandbox (own display, bus and network)"
        if os.environ.get("CI") == "true":
            raise AssertionError(reason + ", and in CI nothing may skip")
        raise unittest.SkipTest(reason)


def wait_until(predicate, timeout, interval=0.05):
    """Polls predicate until it returns a true value or timeout seconds pass; returns its value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def run(args, timeout=10, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)


def end_by_closing_stdin(process):
    """Ends a helper that runs until its standard input closes; killed if it takes over 5 s."""
    if process.poll() is None:
        process.stdin.close()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class WindowManager:
    """openbox on the sandbox's display: close requests and size hints work as on a desktop."""

    def __init__(self):
        # --replace: takes over from a window manager of an earlier test still shutting down.
        # Its messages go to a file: a pipe nobody reads would stall it once full.
        self.log = tempfile.TemporaryFile(mode="w+")
        # An earlier window manager's mark stays on the root window after it ends: without it
        # gone first, a window mapped before this one manages windows could be taken for ready.
        run(["xprop", "-root", "-remove", "_NET_SUPPORTING_WM_CHECK"])
        self.process = subprocess.Popen(["openbox", "--sm-disable", "--replace"],
                                        stdout=subprocess.DEVNULL, stderr=self.log)

        def managing():
            mark = re.search(r"window id # (0x[0-9a-f]+)",
                             run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout)
            return mark is not None and "Openbox" in run(
                ["xprop", "-id", mark.group(1), "_NET_WM_NAME"]).stdout
        ready = wait_until(lambda: self.process.poll() is None and managing(), 30, 0.1)
        if not ready:
            self.log.seek(0)
            reason = "exit status %s; %s" % (self.process.poll(), self.log.read())
            self.stop()
            raise RuntimeError("openbox did not start: " + reason)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Program:
    """One run of the shipped binary with its own HOME and XDG directories (`unset`: variables it
    runs without)."""

    def __init__(self, args=(), env=None, home=None, binary=None, display=True, preexec_fn=None,
                 stderr_closed=False, unset=(), closed=()):
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="tk-home-")
        self.stderr_path = os.path.join(tempfile.mkdtemp(prefix="tk-err-"), "stderr")
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, ".run"),
            "XDG_DOWNLOAD_DIR": os.path.join(self.home, "Downloads"),
            "TMPDIR": os.path.join(self.home, ".tmp"),
            "LANG": "C.UTF-8",
        }
        for name in ("DBUS_SESSION_BUS_ADDRESS",) + (("DISPLAY",) if display else ()):
            if name in os.environ:
                environment[name] = os.environ[name]
        environment.update(env or {})
        for name in unset:
            environment.pop(name, None)
        for name in ("XDG_RUNTIME_DIR", "TMPDIR"):
            if name in environment:
                os.makedirs(environment[name], mode=0o700, exist_ok=True)
        self.env = environment
        self.stderr_file = open(self.stderr_path, "wb")

        def prepare_child():
            for descriptor in tuple(closed) + ((2,) if stderr_closed else ()):
                os.close(descriptor)
            if preexec_fn:
                preexec_fn()

        self.process = subprocess.Popen([binary or BINARY, *args], env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr_file, preexec_fn=prepare_child)

    @property
    def pid(self):
        return self.process.pid

    @property
    def data_directory(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "tarvik-korvo")

    def stderr(self):
        self.stderr_file.flush()
        with open(self.stderr_path, "rb") as stream:
            return stream.read().decode("utf-8", "replace")

    def window(self, timeout=20):
        """The X id of this process's main window, once it is mapped."""
        def find():
            found = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name",
                         "^" + re.escape(TITLE) + "$"]).stdout.split()
            return found[0] if found else None
        window = wait_until(find, timeout)
        if not window:
            mapped_or_not = run(["xdotool", "search", "--all", "--pid", str(self.pid)]).stdout.split()
            raise AssertionError("no window appeared (the process {}; its windows, mapped or not: "
                                 "{}); stderr: {}".format(
                                     "ended: {}".format(self.process.poll())
                                     if self.process.poll() is not None else "runs",
                                     mapped_or_not, self.stderr()))
        return window

    def wait(self, timeout=15):
        """The exit status (negative: killed by that signal), or None if still running."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close_window(self):
        """The window manager's close request, as the title bar's close button sends it."""
        run(["wmctrl", "-i", "-c", self.window()])

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stderr_file.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)


def close_and_expect_clean_exit(test_case, program, limit=10):
    """Closes the window as its close button would; the program must end at once with status 0
    and nothing on standard error. Returns how long it took, in seconds."""
    start = time.monotonic()
    program.close_window()
    test_case.assertEqual(program.wait(limit), 0, "standard error: " + program.stderr())
    test_case.assertEqual(program.stderr(), "")
    return time.monotonic() - start


class Listener:
    """A TCP service on `address`:`port`: a thread of its own accepts connections and hands each to
    `_accepted`, until closed."""

    def __init__(self, address, port):
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((address, port))
        self._listener.listen(16)
        self._listener.settimeout(0.2)
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while self._running:
            try:
                connection, _ = self._listener.accept()
            except (socket.timeout, OSError):
                continue
            self._accepted(connection)

    def _accepted(self, connection):
        raise NotImplementedError

    def close(self):
        self._running = False
        self._thread.join(5)
        self._listener.close()


class ClosingService(Listener):
    """Port 443 of `address` accepting every connection and closing it, like a captive portal or a
    load balancer without a back end. Records each connection's time and whether the client sent
    anything first (a page load's TLS hello) or nothing (the checker's probe)."""

    def __init__(self, address):
        self.connections = []  # (time, sent something)
        super().__init__(address, 443)

    def _accepted(self, connection):
        accepted = time.time()
        connection.settimeout(0.5)
        try:
            sent = bool(connection.recv(1))
        except OSError:
            sent = False
        connection.close()
        self.connections.append((accepted, sent))

    def load_attempts(self):
        """When each page load began: its first connection after a probe. The network library
        tries a connection closed under it once more at once (0.2 s later here, over a second on
        a busy machine), which is the same attempt."""
        starts, probed = [], True
        for t, sent in list(self.connections):
            if sent and probed:
                starts.append(t)
            probed = not sent
        return starts


class GameHostOnLoopback:
    """The compiled-in game host mapped to 127.0.0.1 in this mount namespace (/etc/hosts), port 443
    accepting and closing every connection (`service.connections`)."""

    def __init__(self):
        self._dir = tempfile.mkdtemp(prefix="tk-hosts-")
        hosts = os.path.join(self._dir, "hosts")
        with open(hosts, "w") as out:
            out.write("127.0.0.1 localhost\n127.0.0.1 {}\n".format(
                os.environ.get("TK_GAME_HOST", "tarvikkorvo.com")))
        run(["mount", "--bind", hosts, "/etc/hosts"]).check_returncode()
        self.service = ClosingService("127.0.0.1")

    def close(self):
        self.service.close()
        run(["umount", "/etc/hosts"])
        shutil.rmtree(self._dir, ignore_errors=True)


def xprop(window, *names):
    return run(["xprop", "-id", window, *names]).stdout


def window_size(window):
    info = run(["xwininfo", "-id", window]).stdout
    width = int(re.search(r"Width: (\d+)", info).group(1))
    height = int(re.search(r"Height: (\d+)", info).group(1))
    return width, height


def screenshot(path, window="root"):
    run(["import", "-window", window, path], timeout=20)
    return path


PAGE_BACKGROUND = "#05030A"


def colour_shares(window, colour=PAGE_BACKGROUND, fuzz="4%"):
    """The share of the window's pixels that are `colour` (within `fuzz`), and the share of those
    that are light (all channels above 200, like GTK's light theme background)."""
    shot = subprocess.run(["import", "-window", window, "png:-"], capture_output=True,
                          timeout=20).stdout
    if not shot:
        return 0.0, 0.0
    same = subprocess.run(["convert", "png:-", "-fuzz", fuzz, "-fill", "white", "-opaque", colour,
                           "-fill", "black", "+opaque", "white", "-format", "%[fx:mean]", "info:"],
                          input=shot, capture_output=True, timeout=20).stdout
    light = subprocess.run(["convert", "png:-", "-colorspace", "gray", "-threshold", "78%",
                            "-format", "%[fx:mean]", "info:"],
                           input=shot, capture_output=True, timeout=20).stdout
    try:
        return float(same), float(light)
    except ValueError:
        return 0.0, 0.0


def page_on_screen(window):
    """Whether the window shows a dark page with something drawn on it (the built-in page's ring
    and text, or the test game): mostly the page background, but not only that, and nothing light
    the size of a window's background."""
    same, light = colour_shares(window)
    return 0.5 <= same <= 0.995 and light < 0.2


def child_processes(pid, name):
    """The live children of `pid` whose command name is `name` (cut to 15 characters)."""
    out = run(["ps", "-o", "pid=,stat=,comm=", "--ppid", str(pid)]).stdout
    return [int(fields[0]) for fields in (line.split() for line in out.splitlines())
            if len(fields) == 3 and fields[2] == name[:15] and not fields[1].startswith("Z")]


def environment_of(pid):
    with open("/proc/{}/environ".format(pid), "rb") as environ:
        entries = environ.read().split(b"\0")
    return dict(e.decode("utf-8", "replace").split("=", 1) for e in entries if b"=" in e)


class VirtualPad:
    """A gamepad of a test bed of its own (tests/support/virtual_pad.py), for programs started
    with `environment()`. `plugged=False`: it appears only on plug(), as if plugged in then."""

    SERVICE = os.path.join(os.path.dirname(__file__), "virtual_pad.py")

    def __init__(self, plugged=True):
        # Under umockdev's own wrapper: its uevents (a pad plugged in) reach the programs.
        self._process = subprocess.Popen(
            ["umockdev-wrapper", "/usr/bin/python3", self.SERVICE] + ([] if plugged else ["--later"]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        words = self._answer(10).split()
        if words[:1] != ["ready"]:
            self.stop()
            raise RuntimeError("the virtual pad did not start: {}".format(words))
        self.root = words[1]

    def environment(self):
        return {"UMOCKDEV_DIR": self.root, "LD_PRELOAD": "libumockdev-preload.so.0"}

    def _answer(self, timeout):
        found = []
        reader = threading.Thread(target=lambda: found.append(self._process.stdout.readline()),
                                  daemon=True)
        reader.start()
        reader.join(timeout)
        return found[0].strip() if found else ""

    def send(self, command):
        """"tap south", "press start", "plug", ...; returns once the bed has done it."""
        self._process.stdin.write(command + "\n")
        self._process.stdin.flush()
        answer = self._answer(5)
        if answer != "done":
            raise RuntimeError("the virtual pad did not do {!r}: {!r}".format(command, answer))

    def stop(self):
        """Only after the programs that read the pad have ended (they would die of SIGPIPE)."""
        end_by_closing_stdin(self._process)
        self._process.stdout.close()
