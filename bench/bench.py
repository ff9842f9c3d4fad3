"""Benchmarks of the program against MiniBrowser and Chromium in app mode, inside the test sandbox
(tests/support/sandbox): own X display, own network where the game host is a local HTTPS server.
Run by ./scripts/bench, which builds in release mode first.

    bench.py [--runs N] [--soak MINUTES] [--investigate] [--out DIR]
"""

import argparse
import datetime
import json
import os

from tkbench.common import HERE, MINIBROWSER  # first: it puts the tests' helpers on the path
from harness import WindowManager, run
from tkbench.fixtures import (ENGINE_FIXTURES, engine_pages, measure_engine_pixels,
                              measure_fixture, measure_webgl)
from tkbench.investigation import investigate, write_investigation
from tkbench.measurements import (measure_close, measure_first_frames, measure_gpu_probe,
                                  measure_host_up_reaction, measure_network_back_reaction,
                                  measure_page_pixels, measure_resources, measure_retry_reaction,
                                  measure_startup, measure_startup_loaded, soak)
from tkbench.report import APPS, WEBGL_APPS, write_report
from tkbench.world import World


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
                               ("cpu_offline", "CPU, offline page, share of one core (with the X "
                                "server's)", "%", 0, True),
                               ("fps_offline", "Frames per second on screen meanwhile (60 = every "
                                "frame)", "fps", 1, False),
                               ("cpu_checking", "CPU, checking page, share of one core (with the X "
                                "server's)", "%", 0, True),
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
