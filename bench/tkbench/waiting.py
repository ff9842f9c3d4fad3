"""The waiting page side by side: where its CPU goes (the program's own process, its web process,
its other processes, the X server) and how evenly its frames reach the screen; and what keeping
the next start's picture costs the game's frames."""

import os
import statistics
import subprocess
import tempfile
import time

from harness import run

from .common import GAME_URL, X11_PROBE, summary
from .processes import App, CLK_TCK, _stat_fields, x_servers

PARTS = ["own", "web", "other", "x"]


def _part(pid, root):
    """Which part of a contender a process of its tree is."""
    if pid == root:
        return "own"
    try:
        with open("/proc/{}/cmdline".format(pid), "rb") as cmdline:
            words = cmdline.read().split(b"\0")
        with open("/proc/{}/comm".format(pid)) as comm:
            name = comm.read().strip()
    except OSError:
        return "other"
    if name == "WebKitWebProces" or b"--type=renderer" in words:
        return "web"
    return "other"


def _ticks(pid):
    try:
        fields = _stat_fields(pid)
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError):
        return 0


def cpu_by_part(app, seconds):
    """Each part's CPU share of one core over `seconds`, the X server's included."""
    def sample():
        root = app.process.pid
        ticks = {part: 0 for part in PARTS}
        for pid in app.tree():
            ticks[_part(pid, root)] += _ticks(pid)
        ticks["x"] = sum(_ticks(pid) for pid in x_servers())
        return ticks
    before, t0 = sample(), time.monotonic()
    time.sleep(seconds)
    after, elapsed = sample(), time.monotonic() - t0
    return {part: 100.0 * (after[part] - before[part]) / CLK_TCK / elapsed for part in PARTS}


def frame_times(window, seconds):
    """Frames on the screen, and the median, 95th percentile and longest time between them."""
    out = run([X11_PROBE, "frames", window, str(seconds)], timeout=seconds + 30).stdout.split()
    if len(out) != 4:
        return None
    return {"frames": int(out[0]), "median": float(out[1]), "p95": float(out[2]),
            "max": float(out[3])}


def measure_waiting_page(world, apps, runs, seconds=15.0, settle=8.0):
    """Each contender on the waiting page (the host silent: the program's checking page, the
    browsers the same page from a file), `runs` times, the contenders in turns; a program first
    started once to keep its picture, as at every start but the very first."""
    hole = world.host_silent()
    homes = {name: tempfile.mkdtemp(prefix="bench-home-") for name in apps}
    results = {name: {"cpu": {part: [] for part in PARTS + ["total"]},
                      "frames": {key: [] for key in ("fps", "median", "p95", "max")}}
               for name in apps}
    for name in apps:
        if name.startswith("tarvik-korvo"):
            app = App(name, world.checking, home=homes[name], binary=apps[name]).start()
            time.sleep(settle)
            app.stop()
    for _ in range(runs):
        for name in apps:
            app = App(name, world.checking, home=homes[name], binary=apps[name]).start()
            window = app.fit_window()
            time.sleep(max(0.0, settle - (time.monotonic() - app.started)))
            if window:
                shares = cpu_by_part(app, seconds)
                for part in PARTS:
                    results[name]["cpu"][part].append(shares[part])
                results[name]["cpu"]["total"].append(sum(shares.values()))
                frames = frame_times(window, 5.0)
                if frames:
                    results[name]["frames"]["fps"].append(frames["frames"] / 5.0)
                    for key in ("median", "p95", "max"):
                        results[name]["frames"][key].append(frames[key])
            app.stop()
            time.sleep(0.5)
    hole.close()
    return {name: {group: {key: summary(values) for key, values in figures.items()}
                   for group, figures in result.items()} for name, result in results.items()}


# A game that counts its own frames: the longest time between two of its animation frames, and
# the 99th percentile, over 12 s from its first frame on (its first second left out: the page's
# own start), told to the server.
GAP_GAME = ("<!DOCTYPE html><html><head><meta charset='utf-8'><style>html, body {margin: 0;"
            " height: 100%; background: #203040} canvas {display: block}</style></head><body>"
            "<canvas></canvas><script>"
            "var c = document.querySelector('canvas'), g = c.getContext('2d'), gaps = [],"
            " first = 0, last = 0;"
            "c.width = innerWidth; c.height = innerHeight;"
            "function frame(t) {"
            " if (!first) first = t; else if (t - first > 1000) gaps.push(t - last);"
            " last = t;"
            " g.fillStyle = '#203040'; g.fillRect(0, 0, c.width, c.height);"
            " g.fillStyle = '#ffcc00'; g.fillRect((t / 4) % c.width, 200, 120, 120);"
            " if (t - first < 13000) { requestAnimationFrame(frame); return; }"
            " gaps.sort(function(a, b) { return a - b; });"
            " fetch('/gaps?n=' + gaps.length + '&max=' + gaps[gaps.length - 1].toFixed(1) +"
            " '&p99=' + gaps[Math.floor(gaps.length * 0.99)].toFixed(1) +"
            " '&median=' + gaps[Math.floor(gaps.length / 2)].toFixed(1));"
            "}"
            "requestAnimationFrame(frame);"
            "</script></body></html>")
GAP_PAGES = {"/": ("text/html; charset=utf-8", GAP_GAME.encode(), {}),
             "/gaps": ("text/plain", b"ok", {})}


def measure_game_gaps(world, programs, runs):
    """The game's frames at a start that keeps a picture for the next (an empty profile, as at
    the very first start) and at one that keeps none (its picture is there), for each build of
    the program."""
    server = world.host_up(pages=GAP_PAGES)
    results = {}
    for name, binary in programs.items():
        results[name] = {"keeps": [], "keeps_none": []}
        warm = tempfile.mkdtemp(prefix="bench-home-")
        for attempt in range(runs + 1):
            for kind in ("keeps", "keeps_none"):
                home = tempfile.mkdtemp(prefix="bench-home-") if kind == "keeps" else warm
                before = len(server.requests_for("/gaps"))
                app = App(name, GAME_URL, home=home, binary=binary).start()
                deadline = time.monotonic() + 30
                while len(server.requests_for("/gaps")) <= before and time.monotonic() < deadline:
                    time.sleep(0.2)
                reports = server.requests_for("/gaps")[before:]
                app.stop()
                time.sleep(0.5)
                if reports and not (kind == "keeps_none" and attempt == 0):
                    query = reports[0].query
                    results[name][kind].append({key: float(query[key][0])
                                                for key in ("max", "p99", "median", "n")})
    world.host_stop()
    return {name: {kind: {key: summary([r[key] for r in runs_of_kind])
                          for key in ("max", "p99", "median", "n")}
                   for kind, runs_of_kind in kinds.items()}
            for name, kinds in results.items()}
