"""Benchmarks of the program against MiniBrowser and Chromium in app mode, inside the test sandbox
(tests/support/sandbox): own X display, own network where the game host is a local HTTPS server.
Run by ./scripts/bench, which builds in release mode first.

    bench.py [--runs N] [--soak MINUTES] [--investigate] [--out DIR]
"""

import argparse
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_support import (Blackhole, GameServer, Network, ProbeCapture,  # noqa: E402
                         find_words)
from harness import run, wait_until  # noqa: E402
import test_e2e  # noqa: E402  (the local test game's pages)

BUILD = os.environ["TK_BENCH_BUILD"]
PROGRAM = os.path.join(BUILD, "tarvik-korvo")
FRAME_PROBE = os.path.join(BUILD, "bench", "frame-probe")
RENDER_PAGE = os.path.join(BUILD, "bench", "render-page")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CHROMIUM = "/usr/bin/chromium"
GAME_URL = "https://{}/?src=desktop".format(os.environ.get("TK_GAME_HOST", "tarvikkorvo.com"))
WIDTH, HEIGHT = 1280, 820
CLK_TCK = os.sysconf("SC_CLK_TCK")

# Chromium with everything that would reach for the network switched off; root needs --no-sandbox.
CHROMIUM_FLAGS = [
    "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-sync",
    "--disable-background-networking", "--disable-component-update", "--disable-default-apps",
    "--disable-extensions", "--disable-domain-reliability", "--disable-breakpad",
    "--metrics-recording-only", "--password-store=basic", "--use-mock-keychain",
    "--window-position=0,0", "--window-size={},{}".format(WIDTH, HEIGHT),
    # Its own root store, not the system bundle: the throw-away CA is not in it.
    "--ignore-certificate-errors",
]


# ---------------------------------------------------------------- processes

def process_tree(root):
    """The pid and every descendant of it that is alive now."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/{}/stat".format(entry)) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/{}/smaps_rollup".format(pid)) as rollup:
                total += sum(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        except OSError:
            pass
    return total


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/{}/stat".format(pid)) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime + stime
        except OSError:
            pass
    return total / CLK_TCK


def alive(pids):
    for pid in pids:
        try:
            with open("/proc/{}/stat".format(pid)) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] != "Z":
                    return True
        except OSError:
            pass
    return False


def open_fds(pids):
    total = 0
    for pid in pids:
        try:
            total += len(os.listdir("/proc/{}/fd".format(pid)))
        except OSError:
            pass
    return total


def threads(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/{}/status".format(pid)) as status:
                total += next(int(l.split()[1]) for l in status if l.startswith("Threads:"))
        except (OSError, StopIteration):
            pass
    return total


class App:
    """One of the three contenders, started on a page with its own profile."""

    def __init__(self, name, page, env=None):
        self.name, self.page = name, page
        self.home = tempfile.mkdtemp(prefix="bench-home-")
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.home + "/data",
                        XDG_CACHE_HOME=self.home + "/cache", XDG_CONFIG_HOME=self.home + "/config",
                        LANG="C.UTF-8", **(env or {}))

    def command(self):
        if self.name == "tarvik-korvo":
            return [PROGRAM]  # its page is decided by the network, as for a user
        url = self.page if self.page.startswith("https:") else "file://" + self.page
        if self.name == "MiniBrowser":
            return [MINIBROWSER, url]
        return [CHROMIUM, "--user-data-dir=" + self.home + "/chromium", "--app=" + url,
                *CHROMIUM_FLAGS]

    def start(self):
        self.started = time.monotonic()
        self.process = subprocess.Popen(self.command(), env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        return self

    def window(self, timeout=30):
        def find():
            ids = run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                       str(self.process.pid), "--name", "."]).stdout.split()
            return ids[-1] if ids else None
        return wait_until(find, timeout, 0.1)

    def fit_window(self):
        """The same outer size for everybody: MiniBrowser opens smaller."""
        window = self.window()
        if window:
            run(["xdotool", "windowmove", window, "0", "0", "windowsize", window, str(WIDTH),
                 str(HEIGHT)])
        return window

    def tree(self):
        return process_tree(self.process.pid)

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except OSError:
                pass
            self.process.wait(10)
        shutil.rmtree(self.home, ignore_errors=True)


# ---------------------------------------------------------------- the world

class World:
    def __init__(self):
        self.network = Network()
        self.pages = tempfile.mkdtemp(prefix="bench-pages-")
        self.checking = self._page("checking")
        self.offline = self._page("offline")
        self.server = None

    def _page(self, state):
        path = os.path.join(self.pages, state + ".html")
        with open(path, "w") as out:
            out.write(run([RENDER_PAGE, "en", state]).stdout)
        return path

    def host_down(self):
        """Nothing listens: every check fails at once, the program shows its offline page."""
        self.host_stop()
        self.network.map_host("127.0.0.3")

    def host_up(self, address="127.0.0.1"):
        self.host_stop()
        self.network.map_host(address)
        self.server = GameServer(self.network, address, test_e2e.PAGES)
        self.server.start()
        return self.server

    def host_stop(self):
        if self.server:
            self.server.stop()
            self.server = None


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "values": values}


# ---------------------------------------------------------------- measurements

def measure_startup(world, name, runs):
    """Seconds from exec to the first frame showing the checking page."""
    world.host_down()
    times = []
    for _ in range(runs):
        app = App(name, world.checking)
        probe = subprocess.Popen([FRAME_PROBE, "30000"], stdout=subprocess.PIPE, text=True)
        time.sleep(0.2)  # the probe is connected and polling before the start
        app.start()
        out, _ = probe.communicate(timeout=40)
        if probe.returncode == 0:
            times.append(float(out) - app.started)
        app.stop()
        time.sleep(0.5)
    return summary(times)


def measure_resources(world, name, page, runs, settle=10.0, cpu_window=30.0):
    """PSS of the whole process tree `settle` s after start; CPU share over `cpu_window` s."""
    pss, cpu = [], []
    for _ in range(runs):
        if page == "game":
            world.host_up()
            app = App(name, GAME_URL).start()
        else:
            world.host_down()
            app = App(name, world.offline).start()
        app.fit_window()
        time.sleep(max(0.0, settle - (time.monotonic() - app.started)))
        pss.append(pss_kib(app.tree()) / 1024.0)
        if cpu_window:
            before, t0 = cpu_seconds(app.tree()), time.monotonic()
            time.sleep(cpu_window)
            cpu.append(100.0 * (cpu_seconds(app.tree()) - before) / (time.monotonic() - t0))
        app.stop()
    return summary(pss), (summary(cpu) if cpu else None)


def measure_host_up_reaction(world, runs):
    """From the host answering (right after a failed check) to the game's first request."""
    delays = []
    for _ in range(runs):
        world.host_down()
        probes = ProbeCapture()
        app = App("tarvik-korvo", None).start()
        count = len(probes.times)
        if wait_until(lambda: len(probes.times) > count + 1, 15):
            server = world.host_up("127.0.0.3")
            games = server.wait_for("/", 15)
            if games:
                delays.append(games[0].time - server.started)
        probes.stop()
        app.stop()
        world.host_stop()
    return summary(delays)


def measure_retry_reaction(world, runs):
    """From the click on "Try again" to the next connection attempt."""
    world.host_down()
    probes = ProbeCapture()
    app = App("tarvik-korvo", None).start()
    window = app.window()
    button = wait_until(lambda: find_words(window, ["Try", "again"]), 20)
    reactions = []
    for _ in range(runs):
        count = len(probes.times)
        wait_until(lambda: len(probes.times) > count, 10)
        previous = probes.times[-1]
        time.sleep(1.0)
        clicked = time.time()
        run(["xdotool", "mousemove", "--window", window, str(button[0]), str(button[1]),
             "click", "1"])
        if wait_until(lambda: probes.times[-1] > previous, 5):
            reactions.append(probes.times[-1] - clicked)
    probes.stop()
    app.stop()
    return summary(reactions)


def measure_close(world, name, runs):
    """From the window manager's close request to the whole process tree gone."""
    world.host_down()
    times = []
    for _ in range(runs):
        app = App(name, world.offline).start()
        window = app.fit_window()
        time.sleep(3)
        tree = app.tree()
        start = time.monotonic()
        run(["wmctrl", "-i", "-c", window])
        if wait_until(lambda: app.process.poll() is not None and not alive(tree), 20, 0.01):
            times.append(time.monotonic() - start)
        app.stop()
    return summary(times)
