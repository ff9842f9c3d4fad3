"""The measurements of the program against the browsers: start-up, first frames, memory, CPU
and frames on the built-in page, closing, reaction times, the rendering-path choice, and the
soak."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import Blackhole, ProbeCapture, find_words
from harness import run, wait_until

from .common import FRAME_SAMPLER, GAME_URL, GPU_PROBE, PAGE_SHOTS, X11_PROBE, summary
from .processes import App, alive, cpu_and_fps, open_fds, pss_kib, threads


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
    share of one core with the X server's, and the frames per second that reach the screen."""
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
            share, frames = cpu_and_fps(app, window, cpu_window, with_x_server=True)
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
