"""Benchmarks of the program against MiniBrowser and Chromium in app mode, inside the test sandbox
(tests/support/sandbox): own X display, own network where the game host is a local HTTPS server.
Run by ./scripts/bench, which builds in release mode first.

    bench.py [--runs N] [--soak MINUTES] [--investigate] [--out DIR]
"""

import argparse
import datetime
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tarfile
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
X11_PROBE = os.path.join(BUILD, "bench", "x11-probe")
RENDER_PAGE = os.path.join(BUILD, "bench", "render-page")
FRAME_SAMPLER = os.path.join(BUILD, "bench", "frame-sampler")
GPU_PROBE = os.path.join(BUILD, "bench", "gpu-probe")
PAGE_SHOTS = os.path.join(BUILD, "bench", "page-shots")
WEBGL_FIXTURE = os.path.join(HERE, "webgl-sprites.html")
ENGINES = os.path.join(BUILD, "bench-engines")  # npm tarballs, fetched by ./scripts/bench
# Real engines drawing a game's load: the fixture page of our own, and the engine's file in its
# npm package.
ENGINE_FIXTURES = {
    "pixi.js": ("pixi-sprites.html", "pixi.js-7.4.3.tgz", "package/dist/pixi.min.js"),
    "three.js": ("three-scene.html", "three-0.170.0.tgz", "package/build/three.module.min.js"),
}
# The engine whose frame rate has goals; the others' figures are shown beside it.
ENGINE_GOALS = ("pixi.js",)
# Chromium has no WebGL without a GPU unless it may fall back to SwiftShader.
CHROMIUM_WEBGL = ["--enable-unsafe-swiftshader"]
# The user's way to keep WebKit's default path on a machine where the program would choose the
# CPU one: the variable is present, so the program leaves the choice to WebKit.
WEBKIT_DEFAULT_PATH = {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}
DEFAULT_PATH_APP = "tarvik-korvo (WebKit's default)"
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
                children.setdefault(int(_stat_fields(entry)[1]), []).append(int(entry))
            except OSError:
                pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def _stat_fields(pid):
    with open("/proc/{}/stat".format(pid)) as stat:
        return stat.read().rsplit(")", 1)[1].split()  # the command name may hold blanks


def _pss(pid):
    with open("/proc/{}/smaps_rollup".format(pid)) as rollup:
        return sum(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))


def _threads(pid):
    with open("/proc/{}/status".format(pid)) as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


def over(pids, read):
    """The sum of read(pid) over the processes; one that is gone meanwhile counts 0."""
    total = 0
    for pid in pids:
        try:
            total += read(pid)
        except (OSError, StopIteration, IndexError):
            pass
    return total


def pss_kib(pids):
    return over(pids, _pss)


def _cpu_ticks(pid):
    fields = _stat_fields(pid)
    return int(fields[11]) + int(fields[12])  # utime + stime


def cpu_seconds(pids):
    return over(pids, _cpu_ticks) / CLK_TCK


def alive(pids):
    return over(pids, lambda pid: _stat_fields(pid)[0] != "Z") > 0


def open_fds(pids):
    return over(pids, lambda pid: len(os.listdir("/proc/{}/fd".format(pid))))


def threads(pids):
    return over(pids, _threads)


class App:
    """One of the contenders, started on a page with its own profile. "tarvik-korvo (WebKit's
    default)" is this program kept on WebKit's default rendering path."""

    def __init__(self, name, page, env=None, home=None, chromium_flags=()):
        self.name, self.page = name, page
        self.chromium_flags = list(chromium_flags)
        if name == DEFAULT_PATH_APP:
            env = dict(WEBKIT_DEFAULT_PATH, **(env or {}))
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="bench-home-")
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.home + "/data",
                        XDG_CACHE_HOME=self.home + "/cache", XDG_CONFIG_HOME=self.home + "/config",
                        LANG="C.UTF-8", **(env or {}))

    def command(self):
        if self.name.startswith("tarvik-korvo"):
            return [PROGRAM]  # its page is decided by the network, as for a user
        url = self.page if self.page.startswith("https:") else "file://" + self.page
        if self.name == "MiniBrowser":
            return [MINIBROWSER, url]
        return [CHROMIUM, "--user-data-dir=" + self.home + "/chromium", "--app=" + url,
                *CHROMIUM_FLAGS, *self.chromium_flags]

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
        if self.own_home:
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

    def host_silent(self):
        """Connection attempts get no answer: the program keeps its checking page. Returns the
        listener to close."""
        self.host_stop()
        hole = Blackhole("127.0.0.9")
        self.network.map_host("127.0.0.9")
        return hole

    def host_up(self, address="127.0.0.1", pages=test_e2e.PAGES):
        self.host_stop()
        self.network.map_host(address)
        self.server = GameServer(self.network, address, pages)
        self.server.start()
        return self.server

    def host_stop(self):
        if self.server:
            self.server.stop()
            self.server = None


def summary(values):
    if not values:
        return {"values": []}
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "values": values}


# ---------------------------------------------------------------- measurements

def measure_startup(world, names, runs, warm):
    """Seconds from exec to the first frame showing the checking page, for each app (the host
    stays silent, so the program keeps that page). The apps take turns, so that whatever else
    the machine does meanwhile weighs on each alike. Warm: the profile of an earlier start is
    there, as on every start but the first; cold: a new empty profile each time."""
    hole = world.host_silent()
    homes = {name: tempfile.mkdtemp(prefix="bench-home-") if warm else None for name in names}
    times = {name: [] for name in names}
    for attempt in range(runs + (1 if warm else 0)):
        for name in names:
            app = App(name, world.checking, home=homes[name])
            probe = subprocess.Popen([X11_PROBE, "frame", "30000"], stdout=subprocess.PIPE,
                                     text=True)
            time.sleep(0.2)  # the probe is connected and polling before the start
            app.start()
            out, _ = probe.communicate(timeout=40)
            if probe.returncode == 0 and (attempt > 0 or not warm):
                times[name].append(float(out) - app.started)
            app.stop()
            time.sleep(0.5)
    hole.close()
    for home in homes.values():
        if home:
            shutil.rmtree(home, ignore_errors=True)
    return {name: summary(values) for name, values in times.items()}


def measure_resources(world, name, page, runs, settle=10.0, cpu_window=30.0):
    """PSS of the whole process tree `settle` s after start; then, over `cpu_window` s, its CPU
    share of one core and the frames per second that reach the screen."""
    pss, cpu, fps = [], [], []
    for _ in range(runs):
        hole = None
        if page == "game":
            world.host_up()
            app = App(name, GAME_URL).start()
        elif page == "checking":
            hole = world.host_silent()
            app = App(name, world.checking).start()
        else:
            world.host_down()
            app = App(name, world.offline).start()
        window = app.fit_window()
        time.sleep(max(0.0, settle - (time.monotonic() - app.started)))
        pss.append(pss_kib(app.tree()) / 1024.0)
        if cpu_window and window:
            share, frames = cpu_and_fps(app, window, cpu_window)
            cpu.append(share)
            if frames is not None:
                fps.append(frames)
        app.stop()
        if hole:
            hole.close()
    return summary(pss), summary(cpu) if cpu else None, summary(fps) if fps else None


def reaction_after_failed_check(world, runs, bring_back, undo=None):
    """The program on its offline page with the host down; right after a failed check
    `bring_back()` makes the game reachable and returns the server and that moment. The delays from
    then to the game's first request; `undo()` puts things back after each run."""
    delays = []
    for _ in range(runs):
        world.host_down()
        probes = ProbeCapture()
        app = App("tarvik-korvo", None).start()
        count = len(probes.times)
        if wait_until(lambda: len(probes.times) > count + 1, 15):
            server, moment = bring_back()
            games = server.wait_for("/", 15)
            if games:
                delays.append(games[0].time - moment)
            if undo:
                undo()
        probes.stop()
        app.stop()
        world.host_stop()
    return summary(delays)


def measure_host_up_reaction(world, runs):
    """From the host answering (right after a failed check) to the game's first request."""
    def host_up():
        server = world.host_up("127.0.0.3")
        return server, server.started
    return reaction_after_failed_check(world, runs, host_up)


def measure_retry_reaction(world, runs):
    """From the click on "Try again" to the next connection attempt."""
    world.host_down()
    probes = ProbeCapture()
    app = App("tarvik-korvo", None).start()
    window = app.window()
    button = wait_until(lambda: find_words(window, ["Try", "again"]), 20)
    geometry = run(["xdotool", "getwindowgeometry", "--shell", window]).stdout
    origin = dict(line.split("=") for line in geometry.split())
    x, y = int(origin["X"]) + button[0], int(origin["Y"]) + button[1]
    reactions = []
    for _ in range(runs):
        count = len(probes.times)
        wait_until(lambda: len(probes.times) > count, 10)
        previous = probes.times[-1]
        time.sleep(1.0)
        clicked = float(run([X11_PROBE, "click", str(x), str(y)]).stdout)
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


def busy_loops(count):
    """`count` processes that keep a core each busy, until stopped."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def measure_startup_loaded(world, runs):
    """This program's first page pixels after exec with both cores busy. The probe waits for the
    X server's damage reports at a raised priority, so it does not compete with the load."""
    hole = world.host_silent()
    load = busy_loops(os.cpu_count() or 2)
    times = []
    try:
        for _ in range(runs):
            app = App("tarvik-korvo", world.checking)
            probe = subprocess.Popen(["nice", "-n", "-10", X11_PROBE, "frame", "30000"],
                                     stdout=subprocess.PIPE, text=True)
            time.sleep(0.3)
            app.start()
            out, _ = probe.communicate(timeout=40)
            times.append(float(out) - app.started if probe.returncode == 0 else 30.0)
            app.stop()
            time.sleep(0.5)
    finally:
        for busy in load:
            busy.kill()
            busy.wait()
        hole.close()
    return summary(times)


def measure_first_frames(world, runs):
    """Every frame of this program's window from its appearance to the page, in the light and the
    dark theme: how many starts showed a frame that was light, or anything but the page's
    background, before the page."""
    hole = world.host_silent()
    starts, light, foreign, page_at = 0, 0, 0, []
    for theme in ("Adwaita", "Adwaita:dark"):
        for _ in range(runs):
            app = App("tarvik-korvo", world.checking, env={"GTK_THEME": theme}).start()
            out = run([FRAME_SAMPLER, str(app.process.pid), "20000"], timeout=40).stdout
            frames = [line.split() for line in out.splitlines()]
            first_page = next((i for i, f in enumerate(frames) if f[3] == "1"), None)
            if first_page is not None:
                starts += 1
                before = frames[:first_page]
                light += any(float(f[1]) > 0 for f in before)
                foreign += any(float(f[2]) < 0.999 for f in before)
                page_at.append(float(frames[first_page][0]) / 1000.0)
            app.stop()
            time.sleep(0.5)
    hole.close()
    return {"starts": starts, "light": light, "not_page_background": foreign,
            "window_to_page": summary(page_at)}


def measure_webgl(world, names, seconds, runs):
    """The WebGL fixture (a few thousand moving textured sprites at the window's size)."""
    with open(WEBGL_FIXTURE, "rb") as fixture:
        pages = {"/": ("text/html", fixture.read(), {}), "/fps": ("text/plain", b"ok", {})}
    return measure_fixture(world, "webgl", pages, names, seconds, runs)


def engine_pages(engine):
    """The fixture of `engine` and the engine's own file, as the game host serves them."""
    fixture, tarball, member = ENGINE_FIXTURES[engine]
    with open(os.path.join(HERE, fixture), "rb") as page:
        html = page.read()
    with tarfile.open(os.path.join(ENGINES, tarball)) as package:
        script = package.extractfile(member).read()
    return {"/": ("text/html; charset=utf-8", html, {}),
            "/" + os.path.basename(member): ("text/javascript", script, {}),
            "/fps": ("text/plain", b"ok", {}), "/renderer": ("text/plain", b"ok", {})}


def measure_fixture(world, label, pages, names, seconds, runs):
    """A page that counts its frames to /fps (and may name its renderer to /renderer): CPU share,
    frames per second on screen and as the page counts them, for each contender; the median of
    `runs`, the contenders taking turns."""
    samples = {name: {"cpu": [], "fps": [], "page_fps": [], "renderer": []} for name in names}
    for _ in range(runs):
        for name in names:
            server = world.host_up(pages=pages)
            app = App(name, GAME_URL, chromium_flags=CHROMIUM_WEBGL).start()
            window = app.fit_window()
            time.sleep(8)
            reported = len(server.requests_for("/fps"))
            cpu, fps = cpu_and_fps(app, window, seconds)
            page_fps = [float(r.query["value"][0]) for r in server.requests_for("/fps")[reported:]]
            renderer = [r.query["type"][0] for r in server.requests_for("/renderer")]
            app.stop()
            world.host_stop()
            samples[name]["cpu"].append(cpu)
            samples[name]["fps"].append(fps or 0.0)
            samples[name]["renderer"] += renderer[:1]
            if page_fps:
                samples[name]["page_fps"].append(statistics.median(page_fps))
            print("{} {}: {:.0f}% CPU, {} fps on screen, page {}, renderer {}".format(
                label, name, cpu, fps, page_fps, renderer), flush=True)
    return {name: dict({key: statistics.median(values) if values else None
                        for key, values in sample.items() if key != "renderer"},
                       renderer=sample["renderer"][0] if sample["renderer"] else None,
                       runs={key: values for key, values in sample.items()})
            for name, sample in samples.items()}


def measure_engine_pixels(world, names):
    """pixi.js's still scene drawn with the texture units each contender reports and with 8: the
    share of pixels off by more than 8/255 in a channel, the largest difference, and the share
    the sprites cover."""
    pages = engine_pages("pixi.js")
    with open(os.path.join(HERE, "pixi-units.html"), "rb") as page:
        pages["/"] = ("text/html; charset=utf-8", page.read(), {})
    pages["/pixels"] = ("text/plain", b"ok", {})
    results = {}
    for name in names:
        server = world.host_up(pages=pages)
        app = App(name, GAME_URL, chromium_flags=CHROMIUM_WEBGL).start()
        reports = server.wait_for("/pixels", timeout=60)
        app.stop()
        world.host_stop()
        if reports:
            query = reports[0].query
            results[name] = {"units": int(query["units"][0]), "share": float(query["share"][0]),
                             "largest": int(query["largest"][0]),
                             "drawn": float(query["drawn"][0])}
        print("pixi.js pixels {}: {}".format(name, results.get(name)), flush=True)
    return results


def measure_page_pixels():
    """The built-in page on the CPU path and on WebKit's default, animations held at the same
    moment: the share of pixels off by more than 8/255 in a channel."""
    out_dir = tempfile.mkdtemp(prefix="bench-shots-")
    lines = run([PAGE_SHOTS, out_dir], timeout=120).stdout.split("\n")
    shutil.rmtree(out_dir, ignore_errors=True)
    return {fields[0]: {"share": float(fields[1]), "largest": int(fields[2])}
            for fields in (line.split() for line in lines) if len(fields) == 3}


def measure_gpu_probe(runs):
    """Milliseconds the rendering-path choice costs at start-up, each in a fresh process."""
    times, answer = [], None
    for _ in range(runs):
        fields = run([GPU_PROBE]).stdout.split()
        if len(fields) == 3:
            answer = fields[:2]
            times.append(float(fields[2]))
    return {"answer": answer, "ms": summary(times)}


def measure_network_back_reaction(world, runs):
    """From the network's return (a default route appears, 0.3 s after a failed check, with the
    host answering) to the game's first request."""
    def network_back():
        time.sleep(0.3)
        server = world.host_up("127.0.0.3")
        run(["ip", "route", "add", "default", "dev", "lo"])
        return server, time.time()
    return reaction_after_failed_check(world, runs, network_back,
                                       lambda: run(["ip", "route", "del", "default"]))


# ---------------------------------------------------------------- soak

def soak(world, minutes):
    """The program left running while the host flaps between refusing and silent (the checker's
    two kinds of failure; once the host answers, the checker ends for good), sampled each minute.
    At the end the host comes up and the game must load."""
    world.host_down()
    hole = Blackhole("127.0.0.5")
    app = App("tarvik-korvo", None).start()
    app.fit_window()
    # Minute 0 is the settled page, not the bare process just after exec.
    time.sleep(10)
    samples = []
    start = time.monotonic()
    flap = 0
    for minute in range(minutes + 1):
        while time.monotonic() < start + 60 * minute:
            time.sleep(min(30.0, start + 60 * minute - time.monotonic()))
            flap += 1
            world.network.map_host("127.0.0.5" if flap % 2 else "127.0.0.3")
        tree = app.tree()
        samples.append({"minute": minute, "pss": pss_kib(tree) / 1024.0, "fds": open_fds(tree),
                        "threads": threads(tree), "processes": len(tree),
                        "ui_fds": open_fds([app.process.pid]),
                        "ui_threads": threads([app.process.pid])})
        print("soak minute {minute}: PSS {pss:.1f} MiB, {fds} fds, {threads} threads, "
              "{processes} processes".format(**samples[-1]), flush=True)
    hole.close()
    server = world.host_up("127.0.0.3")
    loaded = bool(server.wait_for("/", 15))
    app.stop()
    world.host_stop()
    return samples, loaded


# ---------------------------------------------------------------- investigation

WEBGL_REPORT = ("<!DOCTYPE html><html><body><script>"
                "fetch('/webgl?ok=' + !!document.createElement('canvas').getContext('webgl'));"
                "</script></body></html>")

ENV_VARIANTS = [
    ("as shipped (on this machine: the CPU path)", {}),
    ("WebKit's default path (WEBKIT_DISABLE_DMABUF_RENDERER=0)", {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}),
    ("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1", {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}),
    ("WEBKIT_DISABLE_DMABUF_RENDERER=1", {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}),
    ("WEBKIT_DISABLE_COMPOSITING_MODE=1", {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
    ("LP_NUM_THREADS=1 (one llvmpipe thread)", {"LP_NUM_THREADS": "1"}),
    ("LP_NUM_THREADS=0 (llvmpipe without threads)", {"LP_NUM_THREADS": "0"}),
    ("GALLIUM_DRIVER=softpipe", {"GALLIUM_DRIVER": "softpipe"}),
    ("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 + WEBKIT_DISABLE_DMABUF_RENDERER=1",
     {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1"}),
]

# Edits of the page, only to find out what costs (the shipped page is never changed): each is a
# list of (pattern, replacement) regular-expression substitutions.
PAGE_VARIANTS = [
    ("the offline page as shipped", []),
    ("ring without its blur filter", [(r"blur\(2px\) ?", "")]),
    ("ring without its colour filters (offline state)", [(r" ?hue-rotate\(-50deg\) saturate\(\.8\)", "")]),
    ("ring without any filter", [(r"\n\s*filter: [^;]*;", ""), (r" filter: [^;]*;", "")]),
    ("ring without its mask", [(r"\n\s*(-webkit-)?mask: [^;]*;", "")]),
    ("ring without filter and mask",
     [(r"\n\s*filter: [^;]*;", ""), (r" filter: [^;]*;", ""), (r"\n\s*(-webkit-)?mask: [^;]*;", "")]),
    ("ring not turning", [(r"animation: spin [^;]*;", "")]),
    ("no star layer", [(r'<div class="stars"></div>', "")]),
    ("ring on its own layer (will-change: transform)",
     [(r"(\.hole::before \{)", r"\1 will-change: transform;")]),
]


def frames_per_second(window, seconds):
    out = run([X11_PROBE, "fps", window, str(seconds)], timeout=seconds + 30).stdout.strip()
    return float(out) if out else None


def cpu_and_fps(app, window_id, seconds):
    """CPU share of one core over `seconds`, with the frames per second that reached the screen
    meanwhile."""
    before, t0 = cpu_seconds(app.tree()), time.monotonic()
    fps = frames_per_second(window_id, seconds)
    return 100.0 * (cpu_seconds(app.tree()) - before) / (time.monotonic() - t0), fps


def webgl_works(world, env):
    pages = dict(test_e2e.PAGES)
    pages["/"] = ("text/html", WEBGL_REPORT.encode(), {})
    server = world.host_up(pages=pages)
    app = App("tarvik-korvo", None, env=env).start()
    reports = server.wait_for("/webgl", 20)
    app.stop()
    world.host_stop()
    return reports[0].raw_query == "ok=true" if reports else None


def perf_profile(seconds=10):
    """Where the CPU time of the whole machine goes, by thread name and library."""
    data = tempfile.mktemp(suffix=".perf")
    record = run(["perf", "record", "-e", "cpu-clock", "-F", "999", "-a", "-o", data, "--",
                  "sleep", str(seconds)], timeout=seconds + 60)
    if record.returncode != 0:
        return None
    report = run(["perf", "report", "-i", data, "--stdio", "--sort", "comm,dso"], timeout=120)
    os.remove(data)
    rows = []
    for line in report.stdout.splitlines():
        match = re.match(r"\s+([\d.]+)%\s+(\S+)\s+(.+?)\s*$", line)
        if match and float(match.group(1)) >= 0.5:
            rows.append((float(match.group(1)), match.group(2), match.group(3)))
    return rows


def investigate(world, window):
    results = {"env": [], "page": [], "perf": None}
    world.host_down()
    for label, env in ENV_VARIANTS:
        app = App("tarvik-korvo", None, env=env).start()
        window_id = app.fit_window()
        time.sleep(8)
        cpu, fps = cpu_and_fps(app, window_id, window)
        app.stop()
        webgl = webgl_works(world, env)
        world.host_down()
        results["env"].append((label, cpu, fps, webgl))
        print("investigate: {}: {:.0f}% CPU, {} fps, WebGL {}".format(label, cpu, fps, webgl),
              flush=True)

    with open(world.offline) as page:
        shipped = page.read()
    for label, substitutions in PAGE_VARIANTS:
        html = shipped
        for pattern, replacement in substitutions:
            html = re.sub(pattern, replacement, html)
        path = os.path.join(world.pages, "variant.html")
        with open(path, "w") as out:
            out.write(html)
        app = App("MiniBrowser", path).start()
        window_id = app.fit_window()
        time.sleep(8)
        cpu, fps = cpu_and_fps(app, window_id, window)
        app.stop()
        results["page"].append((label, cpu, fps))
        print("investigate: {}: {:.0f}% CPU, {} fps".format(label, cpu, fps), flush=True)

    app = App("tarvik-korvo", None).start()
    app.fit_window()
    time.sleep(8)
    results["perf"] = perf_profile()
    app.stop()
    return results


# ---------------------------------------------------------------- report

APPS = ["tarvik-korvo", "MiniBrowser", "chromium"]
WEBGL_APPS = ["tarvik-korvo", DEFAULT_PATH_APP, "MiniBrowser", "chromium"]
LABELS = {"tarvik-korvo": "this program", "MiniBrowser": "MiniBrowser", "chromium": "Chromium --app",
          DEFAULT_PATH_APP: "this program on WebKit's default path"}


def cell(stat, unit, digits=2):
    if not stat or not stat["values"]:
        return "n/a"
    return "{:.{d}f} {u} ({:.{d}f}–{:.{d}f})".format(stat["median"], stat["min"], stat["max"],
                                                     d=digits, u=unit)


def ratio(ours, theirs):
    if not ours or not theirs or not ours["values"] or not theirs["values"] or not theirs["median"]:
        return None
    return ours["median"] / theirs["median"]


def fmt_ratio(value):
    return "n/a" if value is None else "{:.2f}×".format(value)


def write_chart(path, rows):
    """A bar chart (SVG rendered to PNG) of the program's ratio to each browser per figure."""
    bar, gap, left, top, width = 22, 26, 360, 48, 1100
    height = top + len(rows) * (2 * bar + gap) + 20
    scale = max([2.0] + [r for _, a, b in rows for r in (a, b) if r])
    x = lambda value: left + (width - left - 160) * value / scale  # noqa: E731
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}" '
             'font-family="DejaVu Sans" font-size="13">'.format(width, height),
             '<rect width="100%" height="100%" fill="#ffffff"/>',
             '<text x="20" y="26" font-size="15" font-weight="bold">This program relative to '
             'MiniBrowser and Chromium (1.0 = equal, dashed; lower is better)</text>']
    y = top
    for label, mini, chrome in rows:
        parts.append('<text x="{}" y="{}" text-anchor="end">{}</text>'.format(
            left - 10, y + bar + 4, label))
        for value, colour, name in ((mini, "#8b5cff", "MiniBrowser"), (chrome, "#4b69ff", "Chromium")):
            if value is not None:
                parts.append('<rect x="{}" y="{}" width="{:.1f}" height="{}" fill="{}"/>'.format(
                    left, y, x(value) - left, bar - 2, colour))
                parts.append('<text x="{:.1f}" y="{}">{:.2f}× {}</text>'.format(
                    x(value) + 5, y + bar - 7, value, name))
            y += bar
        y += gap
    parts.append('<line x1="{0:.1f}" y1="{1}" x2="{0:.1f}" y2="{2}" stroke="#000" '
                 'stroke-dasharray="4 3"/>'.format(x(1.0), top - 6, height - 30))
    parts.append("</svg>")
    svg = path[:-4] + ".svg"
    with open(svg, "w") as out:
        out.write("\n".join(parts))
    run(["rsvg-convert", "-o", path, svg]).check_returncode()
    os.remove(svg)


def write_report(out_dir, results, runs, soak_result):
    with open(os.path.join(out_dir, "benchmarks.json"), "w") as raw:
        json.dump({"results": results, "runs": runs, "soak": soak_result}, raw, indent=1)
    lines = ["# Benchmarks", "",
             "Written by `./scripts/bench` on {} (each cell is the median of {} runs, 2× that for "
             "the warm start-up and at least 3 for the others, with the minimum and maximum in "
             "brackets; the start-ups alternate between the contenders). Everything ran inside the test sandbox: Xvfb "
             "at 1920×1080 without a GPU (WebKit composites with Mesa's llvmpipe), an isolated "
             "network where the game host is a local HTTPS server, the same 1280×820 window for "
             "each contender. MiniBrowser is the one in Debian's `libwebkit2gtk-4.1-0` (WebKitGTK "
             "{}); Chromium is Debian's, in app mode, kept off the network by its flags.".format(
                 results["date"], runs, results["webkit_version"]),
             "",
             "![Ratios of this program's figures to the two browsers](benchmarks.png)", "",
             "| Figure | this program | MiniBrowser | Chromium --app | ÷ MiniBrowser | ÷ Chromium |",
             "|---|---|---|---|---|---|"]
    chart_rows = []
    for key, label, unit, digits, charted in results["figures"]:
        values = [results[key].get(app) for app in APPS]
        r_mini, r_chrome = ratio(values[0], values[1]), ratio(values[0], values[2])
        lines.append("| {} | {} | {} | {} | {} | {} |".format(
            label, *(cell(v, unit, digits) for v in values), fmt_ratio(r_mini), fmt_ratio(r_chrome)))
        if charted:
            chart_rows.append((label, r_mini, r_chrome))
    lines += ["", "Reaction times of this program, against the limits its design sets:", "",
              "| Reaction | measured | limit | within 10% of the limit |", "|---|---|---|---|"]
    for label, stat, limit in results["reactions"]:
        if limit is None:
            lines.append("| {} | {} | none: \"at once\" (see the browsers above) | — |".format(
                label, cell(stat, "s", 3)))
            continue
        ok = stat and stat["values"] and stat["max"] <= 1.1 * limit
        lines.append("| {} | {} | {:.2f} s | {} |".format(label, cell(stat, "s", 3), limit,
                                                         "yes" if ok else "no"))
    lines += gpu_section(results)
    if soak_result:
        samples, loaded = soak_result
        lines += ["", "## Soak", "",
                  "{} minutes with the host flapping every 30 s between refusing and silent "
                  "(once it answers, the checker ends by design, so it stays down until the end); "
                  "then it comes up and the game {}.".format(
                      len(samples) - 1, "loaded" if loaded else "did NOT load"), "",
                  "| minute | PSS (MiB, tree) | open fds (tree) | threads (tree) | processes | "
                  "fds (UI) | threads (UI) |", "|---|---|---|---|---|---|---|"]
        for s in samples:
            lines.append("| {minute} | {pss:.1f} | {fds} | {threads} | {processes} | {ui_fds} | "
                         "{ui_threads} |".format(**s))
        steady = samples[1:] or samples
        lines += ["", "From minute 1 on: PSS {:.1f}–{:.1f} MiB, fds {}–{}, threads {}–{}.".format(
            min(s["pss"] for s in steady), max(s["pss"] for s in steady),
            min(s["fds"] for s in steady), max(s["fds"] for s in steady),
            min(s["threads"] for s in steady), max(s["threads"] for s in steady))]
    findings = os.path.join(HERE, "findings.md")
    if os.path.exists(findings):
        with open(findings) as text:
            lines += ["", text.read().rstrip()]
    with open(os.path.join(out_dir, "benchmarks.md"), "w") as out:
        out.write("\n".join(lines) + "\n")
    write_chart(os.path.join(out_dir, "benchmarks.png"), chart_rows)


def verdict(ok):
    return "n/a" if ok is None else ("met" if ok else "NOT met")


def gpu_section(results):
    """The figures for a machine without a GPU, against their goals."""
    ours = "tarvik-korvo"
    lines = ["", "## Without a GPU", "",
             "This machine's OpenGL is Mesa's software rasteriser, so the program draws on WebKit's "
             "CPU path (hardware acceleration policy NEVER); with a GPU it keeps WebKit's default. "
             "The choice at start-up: the devices answered {}, in {} (median, min–max, {} fresh "
             "processes).".format(
                 " / ".join(results["gpu_probe"]["answer"] or ["nothing"]),
                 cell(results["gpu_probe"]["ms"], "ms", 2),
                 len(results["gpu_probe"]["ms"]["values"])), "",
             "| Figure | measured | goal | |", "|---|---|---|---|"]

    def median(key, app=ours):
        stat = results[key].get(app)
        return stat["median"] if stat and stat["values"] else None

    for page in ("offline", "checking"):
        cpu, fps = results["cpu_" + page].get(ours), results["fps_" + page].get(ours)
        ok = None
        if cpu and cpu["values"] and fps and fps["values"]:
            ok = cpu["max"] <= 90 and fps["min"] >= 55
            lines.append("| CPU on the {} page, with frames on screen, each of {} runs | {:.0f}% of "
                         "a core at {:.1f} fps (runs: {:.0f}–{:.0f}% at {:.1f}–{:.1f} fps) | ≤ 90% "
                         "at ≥ 55 fps in every run (beyond: ≤ 50%, Chromium's class) | {} |".format(
                             page, len(cpu["values"]), cpu["median"], fps["median"], cpu["min"],
                             cpu["max"], fps["min"], fps["max"], verdict(ok)))
    pss = median("pss_offline")
    lines.append("| PSS of the process tree, offline page | {:.0f} MiB | ≤ 250 MiB | {} |".format(
        pss or 0, verdict(None if pss is None else pss <= 250)))
    value = ratio(results["startup_warm"].get(ours), results["startup_warm"].get("MiniBrowser"))
    lines.append("| First page pixels after exec (warm), ÷ MiniBrowser | {} | ≤ 1.05× | {} |".format(
        fmt_ratio(value), verdict(None if value is None else value <= 1.05)))
    frames = results["first_frames"]
    lines.append("| Starts with a light frame before the page (light and dark theme) | {} of {} "
                 "(anything but the page's background: {}) | none | {} |".format(
                     frames["light"], frames["starts"], frames["not_page_background"],
                     verdict(frames["starts"] > 0 and frames["light"] == 0 and
                             frames["not_page_background"] == 0)))
    loaded = results["startup_loaded"]
    lines.append("| First page pixels under load (two busy loops), {} starts | median {:.2f} s, "
                 "max {:.2f} s | each ≤ 4 s | {} |".format(
                     len(loaded["values"]), loaded["median"], loaded["max"],
                     verdict(loaded["max"] <= 4.0)))
    webgl = results["webgl"]
    chosen, default = webgl.get(ours), webgl.get(DEFAULT_PATH_APP)
    if chosen and default and chosen["fps"] and default["fps"]:
        ok = chosen["fps"] >= 0.95 * default["fps"] and \
            chosen["cpu"] / chosen["fps"] <= 1.05 * default["cpu"] / default["fps"]
        lines.append("| WebGL fixture: fps on screen, CPU per frame | {:.1f} fps, {} (WebKit's "
                     "default: {:.1f} fps, {}) | fps ≥ default's, CPU per frame ≤ default's "
                     "| {} |".format(chosen["fps"], per_frame(chosen["cpu"], chosen["fps"]),
                                     default["fps"], per_frame(default["cpu"], default["fps"]),
                                     verdict(ok)))
    for state, diff in sorted(results["pixels"].items()):
        lines.append("| Pixels of the {} page off by more than 8/255, CPU path vs default | {:.2%} "
                     "(largest difference {}/255) | no visible change | see below |".format(
                         state, diff["share"], diff["largest"]))
    engines = results.get("engines", {})
    for engine, contenders in sorted(engines.items()):
        frames = {name: (r or {}).get("page_fps") for name, r in contenders.items()}
        for other, need, goal in (("chromium", 0.6, 1.0), ("MiniBrowser", 1.0, None)):
            value = ratio_of(frames.get(ours), frames.get(other))
            if engine not in ENGINE_GOALS:
                lines.append("| {}: frames the page drew, ÷ {}'s | {} | no goal set | — |".format(
                    engine, LABELS[other], fmt_ratio(value)))
                continue
            lines.append("| {}: frames the page drew, ÷ {}'s | {} | ≥ {:.1f}×{} | {} |".format(
                engine, LABELS[other], fmt_ratio(value), need,
                " (goal ≥ {:.1f}×)".format(goal) if goal else "",
                verdict(None if value is None else value >= need)))
    for name, diff in sorted(results.get("engine_pixels", {}).items()):
        lines.append("| pixi.js still scene drawn with {} texture units and with 8, in {}: pixels "
                     "off by more than 8/255 | {:.2%} (largest difference {}/255; sprites cover "
                     "{:.0%}) | none | {} |".format(
                         diff["units"], LABELS.get(name, name), diff["share"], diff["largest"],
                         diff["drawn"], verdict(diff["share"] == 0 and diff["drawn"] > 0.1)))
    for engine, contenders in sorted(engines.items()):
        lines += ["", "{} fixture (`bench/{}`, the engine from npm), median of {} runs of 15 s "
                  "taken in turns:".format(engine, ENGINE_FIXTURES[engine][0],
                                           results.get("engine_runs", 3)), "",
                  "| | CPU | fps on screen | fps the page drew | CPU per frame drawn | "
                  "÷ MiniBrowser | ÷ Chromium |", "|---|---|---|---|---|---|---|"]
        for name in APPS:
            r = contenders.get(name)
            if not r:
                continue
            ratios = [ratio_of(r["page_fps"], (contenders.get(other) or {}).get("page_fps"))
                      for other in ("MiniBrowser", "chromium")]
            lines.append("| {} | {:.0f}% | {} | {} | {} | {} | {} |".format(
                LABELS.get(name, name), r["cpu"], fmt_fps(r["fps"]), fmt_fps(r["page_fps"]),
                per_frame(r["cpu"], r["page_fps"]), *(fmt_ratio(v) for v in ratios)))
    lines += ["", "WebGL fixture (`bench/webgl-sprites.html`, 4000 moving textured sprites at "
              "1280×820), all contenders, median of {} runs of 20 s taken in turns:".format(
                  results.get("webgl_runs", 3)), "",
              "| | CPU | fps on screen | CPU per frame | fps the page drew |", "|---|---|---|---|---|"]
    for name in WEBGL_APPS:
        r = webgl.get(name)
        if r:
            lines.append("| {} | {:.0f}% | {} | {} | {} |".format(
                LABELS.get(name, name), r["cpu"], fmt_fps(r["fps"]), per_frame(r["cpu"], r["fps"]),
                fmt_fps(r["page_fps"])))
    return lines


def ratio_of(a, b):
    return a / b if a is not None and b else None


def fmt_fps(fps):
    return "n/a" if fps is None else "{:.1f}".format(fps)


def per_frame(cpu, fps):
    """CPU milliseconds per frame on screen (meaningless when next to nothing is drawn)."""
    return "—" if not fps or fps < 1 else "{:.0f} ms".format(10.0 * cpu / fps)


def write_investigation(out_dir, results, window):
    lines = ["# Rendering CPU: measurements", "",
             "Written by `./scripts/bench --investigate` on {}. CPU share of one core, summed over "
             "the whole process tree, over {:.0f} s on the offline page (1280×820).".format(
                 datetime.date.today().isoformat(), window), "",
             "## WebKit and Mesa switches, on this program as shipped", "",
             "| Environment | CPU | frames/s on screen | CPU per frame | WebGL |",
             "|---|---|---|---|---|"]
    for label, cpu, fps, webgl in results["env"]:
        lines.append("| {} | {:.0f}% | {} | {} | {} |".format(
            label, cpu, fmt_fps(fps), per_frame(cpu, fps),
            {True: "works", False: "unavailable", None: "not measured"}[webgl]))
    lines += ["", "## Edits of the page, in MiniBrowser (to see what costs, not to ship)", "",
              "| Page | CPU | frames/s on screen | CPU per frame |", "|---|---|---|---|"]
    for label, cpu, fps in results["page"]:
        lines.append("| {} | {:.0f}% | {} | {} |".format(label, cpu, fmt_fps(fps),
                                                         per_frame(cpu, fps)))
    if results["perf"]:
        lines += ["", "## Where the time goes (perf, cpu-clock, whole machine, 10 s, as shipped)", "",
                  "| share | thread | library |", "|---|---|---|"]
        for share, comm, dso in results["perf"][:15]:
            lines.append("| {:.1f}% | {} | {} |".format(share, comm, dso))
    with open(os.path.join(out_dir, "rendering-investigation.md"), "w") as out:
        out.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--soak", type=int, metavar="MINUTES")
    parser.add_argument("--investigate", action="store_true")
    parser.add_argument("--cpu-window", type=float, default=30.0)
    parser.add_argument("--out", default=os.path.join(HERE, "..", "docs"))
    parser.add_argument("--report-only", action="store_true",
                        help="write the report again from OUT/benchmarks.json, measuring nothing")
    args = parser.parse_args()
    if args.report_only:
        with open(os.path.join(args.out, "benchmarks.json")) as raw:
            saved = json.load(raw)
        write_report(args.out, saved["results"], saved["runs"], saved["soak"])
        return
    world = World()
    from harness import WindowManager
    wm = WindowManager()
    try:
        if args.investigate:
            write_investigation(args.out, investigate(world, args.cpu_window), args.cpu_window)
            return
        soak_result = soak(world, args.soak) if args.soak else None
        results = {"date": datetime.date.today().isoformat(),
                   "webkit_version": run([MINIBROWSER, "--version"]).stdout.strip().split()[-1],
                   # key, label, unit, digits, in the chart of ratios (lower is better)
                   "figures": [("startup_warm", "Start-up to the page on screen (warm)", "s", 2, True),
                               ("startup_cold", "Start-up, first run (empty profile)", "s", 2, True),
                               ("pss_offline", "PSS, offline page, 10 s after start", "MiB", 0, True),
                               ("pss_game", "PSS, the game, 10 s after start", "MiB", 0, True),
                               ("cpu_offline", "CPU, offline page, share of one core", "%", 0,
                                True),
                               ("fps_offline", "Frames per second on screen meanwhile (60 = every "
                                "frame)", "fps", 1, False),
                               ("cpu_checking", "CPU, checking page, share of one core", "%", 0,
                                True),
                               ("fps_checking", "Frames per second on screen meanwhile", "fps", 1,
                                False),
                               ("close", "Close request to all processes gone", "s", 2, True)]}
        for key, *_ in results["figures"]:
            results[key] = {}
        runs = args.runs
        print("measuring the rendering-path choice and the page's pixels", flush=True)
        results["gpu_probe"] = measure_gpu_probe(20)
        results["pixels"] = measure_page_pixels()
        print("measuring start-up", flush=True)
        results["startup_warm"] = measure_startup(world, APPS, 2 * runs, warm=True)
        results["startup_cold"] = measure_startup(world, APPS, runs, warm=False)
        results["startup_loaded"] = measure_startup_loaded(world, 10)
        results["first_frames"] = measure_first_frames(world, runs)
        for app in APPS:
            print("measuring", app, flush=True)
            for page in ("offline", "checking"):
                pss, cpu, fps = measure_resources(world, app, page, max(3, runs // 2),
                                                  cpu_window=args.cpu_window)
                results["pss_" + page] = dict(results.get("pss_" + page, {}), **{app: pss})
                results["cpu_" + page][app], results["fps_" + page][app] = cpu, fps
            results["pss_game"][app], _, _ = measure_resources(world, app, "game",
                                                               max(3, runs // 2), cpu_window=0)
            results["close"][app] = measure_close(world, app, max(3, runs // 2))
        print("measuring WebGL", flush=True)
        # The fixture's frame rate swings between sessions on this shared machine: more turns.
        results["webgl_runs"] = 5
        results["webgl"] = measure_webgl(world, WEBGL_APPS, 20, results["webgl_runs"])
        print("measuring real engines", flush=True)
        results["engine_runs"] = 3
        results["engines"] = {engine: measure_fixture(world, engine, engine_pages(engine), APPS,
                                                      15, results["engine_runs"])
                              for engine in ENGINE_FIXTURES}
        results["engine_pixels"] = measure_engine_pixels(world, APPS)
        print("measuring reactions", flush=True)
        results["reactions"] = [
            ("host comes up → game requested", measure_host_up_reaction(world, runs), 3.0 + 0.1),
            ("“Try again” clicked → next probe", measure_retry_reaction(world, runs), 0.1),
            ("network back → game requested", measure_network_back_reaction(world, runs), 0.3),
            ("close request → process gone", results["close"]["tarvik-korvo"], None),
        ]
        write_report(args.out, results, runs, soak_result)
        print("wrote", os.path.join(args.out, "benchmarks.md"), flush=True)
    finally:
        world.host_stop()
        wm.stop()


if __name__ == "__main__":
    main()
