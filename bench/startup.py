"""From the icon, step by step: each step from exec to the game's first frame, for this program (and
an earlier build of it, if given), Chromium in app mode and MiniBrowser, warm and cold (the page
cache dropped before each run), in the test sandbox. Run by ./scripts/bench --startup.

    startup.py [--runs N] [--before BINARY] [--out DIR] [--fresh] [--only startup|waiting]

--fresh: every start on a profile of its own, as the very first start finds it (no picture of the
page kept): OUT/startup-fresh.json only, benchmarks.md untouched.

Steps: the window is mapped; its first frame of any kind; its first frame that shows the built-in
page's look (the program on its waiting page, the browsers opening the same page from a file, the
game's host silent); the probe answered (this program); the game asked for (its server has the
request); the game committed (its first script runs); the game's first frame (its colour on
screen). Writes OUT/startup.json and the section of OUT/benchmarks.md; then the waiting page side
by side and the game's frames at a start that keeps the next start's picture
(tkbench/waiting.py), into OUT/waiting.json and a section of its own.
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import time

from tkbench.common import CHROMIUM, CHROMIUM_FLAGS, GAME_URL, MINIBROWSER, X11_PROBE, summary
from harness import WindowManager
from tkbench.report import write_startup_section, write_waiting_section
from tkbench.waiting import measure_game_gaps, measure_waiting_page
from tkbench.world import World

# The game of these runs: its colour fills the window, so its first frame is seen; its first
# script says when it committed (on the wall clock, as the server's log is).
GAME_COLOUR = "00C853"
GAME = ("<!DOCTYPE html><html><head><meta charset='utf-8'><script>"
        "fetch('/committed?t=' + (performance.timeOrigin + performance.now()));</script>"
        "<style>html, body {margin: 0; height: 100%; background: #" + GAME_COLOUR + ";"
        " color: #fff; font: 48px sans-serif}</style></head><body>GAME</body></html>")
PAGES = {"/": ("text/html; charset=utf-8", GAME.encode(), {}),
         "/committed": ("text/plain", b"ok", {})}
STEPS = ["mapped", "frame", "page", "probe", "asked", "committed", "game"]
DEBUG_TIME = re.compile(r"tarvik-korvo-DEBUG: (\d+):(\d+):(\d+\.\d+): (.*)")


def command(app, binary, page, home):
    if app.startswith("tarvik-korvo"):
        return [binary]
    url = page if page.startswith("https:") else "file://" + page
    if app == "MiniBrowser":
        return [MINIBROWSER, url]
    return [CHROMIUM, "--user-data-dir=" + home + "/chromium", "--app=" + url, *CHROMIUM_FLAGS]


def drop_page_cache():
    subprocess.run(["sync"])
    with open("/proc/sys/vm/drop_caches", "w") as caches:
        caches.write("3\n")


def debug_time(stderr, wanted, exec_wall):
    """Seconds from exec to the first debug line that starts with `wanted`."""
    for line in stderr.splitlines():
        found = DEBUG_TIME.search(line)
        if found and found.group(4).startswith(wanted):
            day = datetime.datetime.fromtimestamp(exec_wall)
            at = day.replace(hour=int(found.group(1)), minute=int(found.group(2)), second=0,
                             microsecond=0) + datetime.timedelta(seconds=float(found.group(3)))
            return at.timestamp() - exec_wall
    return None


def one_run(world, app, binary, scenario, home, cold, stay=0.0):
    """The steps of one start, in seconds from exec; the app is left running `stay` seconds."""
    if cold:
        drop_page_cache()
    server = world.server if scenario == "game" else None
    page = GAME_URL if scenario == "game" else world.checking
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_CONFIG_HOME=home + "/config", LANG="C.UTF-8",
               G_MESSAGES_DEBUG="tarvik-korvo")
    probe = subprocess.Popen([X11_PROBE, "timeline", "20000", scenario, GAME_COLOUR],
                             stdout=subprocess.PIPE, text=True)
    time.sleep(0.3)  # the probe is connected and listening
    asked_before = len(server.requests_for("/")) if server else 0
    errors = open(os.path.join(home, "stderr"), "w+")
    exec_mono, exec_wall = time.monotonic(), time.time()
    process = subprocess.Popen(command(app, binary, page, home), env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True)
    try:
        out, _ = probe.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        probe.kill()
        out, _ = probe.communicate()
    steps = {}
    for line in out.splitlines():
        name, at = line.split()
        steps[name] = float(at) - exec_mono
    if server:
        asked = server.requests_for("/")[asked_before:]
        if asked:
            steps["asked"] = asked[0].time - exec_wall
        committed = [r for r in server.requests_for("/committed") if r.time >= exec_wall]
        if committed:
            steps["committed"] = float(committed[0].query["t"][0]) / 1000.0 - exec_wall
    if app.startswith("tarvik-korvo"):
        errors.seek(0)
        answered = debug_time(errors.read(), "the game's host answered", exec_wall)
        if answered is not None and scenario == "game":
            steps["probe"] = answered
    errors.close()
    time.sleep(stay)
    try:
        os.killpg(process.pid, 9)
    except OSError:
        pass
    process.wait(10)
    time.sleep(0.5)
    return steps


def new_home():
    return subprocess.run(["mktemp", "-d", "/tmp/startup-XXXX"], capture_output=True,
                          text=True).stdout.strip()


def measure(world, apps, runs, cold, fresh=False):
    """Each app's steps, median and spread over `runs` starts; the apps take turns. `fresh`: each
    start on a new profile, none left running first."""
    homes = {app: new_home() for app in apps}
    values = {app: {step: [] for step in STEPS} for app in apps}
    for scenario in ("page", "game"):
        if scenario == "game":
            world.host_up(pages=PAGES)
        else:
            hole = world.host_silent()
        # One start first, not counted and left running a while (this program keeps the look of
        # its page for the next start then): the profile as every start but the very first finds.
        for attempt in range(runs + (0 if fresh else 1)):
            for app, binary in apps.items():
                steps = one_run(world, app, binary, scenario, new_home() if fresh else homes[app],
                                cold, stay=10.0 if attempt == 0 and scenario == "page" and not
                                fresh else 0.0)
                if attempt == 0 and not fresh:
                    continue
                for step, at in steps.items():
                    if scenario == "page" and step in ("mapped", "frame", "page"):
                        values[app][step].append(at)
                    if scenario == "game" and step not in ("page",):
                        if step in ("mapped", "frame"):
                            continue  # from the page's runs
                        values[app][step].append(at)
        if scenario == "page":
            hole.close()
        world.host_stop()
    return {app: {step: summary(v) for step, v in steps.items()} for app, steps in values.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--before")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "docs"))
    parser.add_argument("--fresh", action="store_true")
    parser.add_argument("--only", choices=("startup", "waiting"),
                        help="one of the two parts alone (the other's section stays as it is)")
    args = parser.parse_args()
    from tkbench.common import PROGRAM
    apps = {"tarvik-korvo": PROGRAM}
    if args.before:
        apps["tarvik-korvo (before)"] = args.before
    apps["chromium"] = CHROMIUM
    apps["MiniBrowser"] = MINIBROWSER
    world = World()
    wm = WindowManager()
    if args.fresh:
        try:
            results = {"date": datetime.date.today().isoformat(), "runs": args.runs,
                       "fresh": measure(world, apps, args.runs, cold=False, fresh=True)}
        finally:
            world.host_stop()
            wm.stop()
        with open(os.path.join(args.out, "startup-fresh.json"), "w") as raw:
            json.dump(results, raw, indent=1)
        print(json.dumps({app: {s: round(v["median"], 3) for s, v in steps.items() if v["values"]}
                          for app, steps in results["fresh"].items()}, indent=1))
        return
    results = waiting = None
    try:
        if args.only != "waiting":
            results = {"date": datetime.date.today().isoformat(), "runs": args.runs,
                       "warm": measure(world, apps, args.runs, cold=False),
                       "cold": measure(world, apps, args.runs, cold=True)}
        if args.only != "startup":
            programs = {name: binary for name, binary in apps.items()
                        if name.startswith("tarvik-korvo")}
            waiting = {"date": datetime.date.today().isoformat(), "runs": 3, "seconds": 15.0,
                       "settle": 8.0, "gap_runs": 3}
            waiting["page"] = measure_waiting_page(world, apps, waiting["runs"],
                                                   waiting["seconds"], waiting["settle"])
            waiting["gaps"] = measure_game_gaps(world, programs, waiting["gap_runs"])
    finally:
        world.host_stop()
        wm.stop()
    if results:
        with open(os.path.join(args.out, "startup.json"), "w") as raw:
            json.dump(results, raw, indent=1)
        write_startup_section(args.out, results)
        print(json.dumps({mode: {app: {s: round(v["median"], 3)
                                       for s, v in steps.items() if v["values"]}
                                 for app, steps in results[mode].items()}
                          for mode in ("warm", "cold")}, indent=1))
    if waiting:
        with open(os.path.join(args.out, "waiting.json"), "w") as raw:
            json.dump(waiting, raw, indent=1)
        write_waiting_section(args.out, waiting)
        print(json.dumps({app: {part: round(v["median"], 1)
                                for part, v in figures["cpu"].items() if v["values"]}
                          for app, figures in waiting["page"].items()}, indent=1))


if __name__ == "__main__":
    main()
