"""The game fixtures: the hand-written WebGL sprites and real engines from npm (fetched by
./scripts/bench), served by the game host; their frames and CPU, and their pixels."""

import os
import statistics
import tarfile
import time

from .common import CHROMIUM_WEBGL, ENGINES, GAME_URL, HERE
from .processes import App, cpu_and_fps

WEBGL_FIXTURE = os.path.join(HERE, "webgl-sprites.html")

# Real engines drawing a game's load: the fixture page of our own, and the engine's file in its
# npm package.
ENGINE_FIXTURES = {
    "pixi.js": ("pixi-sprites.html", "pixi.js-7.4.3.tgz", "package/dist/pixi.min.js"),
    "three.js": ("three-scene.html", "three-0.170.0.tgz", "package/build/three.module.min.js"),
    "Phaser": ("phaser-scene.html", "phaser-3.90.0.tgz", "package/dist/phaser.min.js"),
}
# The engines whose frame rates have goals; the others' figures are shown beside them.
ENGINE_GOALS = ("pixi.js", "three.js", "Phaser")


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
                samples[name]["page_fps"].append(statistics.fmean(page_fps))
            print("{} {}: {:.0f}% CPU, {} fps on screen, page {}, renderer {}".format(
                label, name, cpu, fps, page_fps, renderer), flush=True)
    return {name: dict({key: statistics.median(values) if values else None
                        for key, values in sample.items() if key != "renderer"},
                       renderer=sample["renderer"][0] if sample["renderer"] else None,
                       runs={key: values for key, values in sample.items()})
            for name, sample in samples.items()}


# Still scenes each engine draws twice, with the texture units the context reports and with the
# number its WebGL version guarantees (pixi.js: 8, in whatever context it takes; three.js and
# Phaser: 16, on a WebGL 2 context): the pixels must not change.
UNIT_FIXTURES = {"pixi.js": "pixi-units.html", "three.js": "three-units.html",
                 "Phaser": "phaser-units.html"}


def measure_engine_pixels(world, names):
    """Each engine's still scene in each contender: the units of the first drawing and those of
    the second, the share of pixels off by more than 8/255 in a channel, the largest difference,
    the share the scene covers, and the warnings and GL errors of each drawing (where the page
    counts them)."""
    results = {}
    for engine, fixture in UNIT_FIXTURES.items():
        pages = engine_pages(engine)
        with open(os.path.join(HERE, fixture), "rb") as page:
            pages["/"] = ("text/html; charset=utf-8", page.read(), {})
        pages["/pixels"] = ("text/plain", b"ok", {})
        results[engine] = {}
        for name in names:
            server = world.host_up(pages=pages)
            app = App(name, GAME_URL, chromium_flags=CHROMIUM_WEBGL).start()
            reports = server.wait_for("/pixels", timeout=60)
            app.stop()
            world.host_stop()
            if reports:
                query = {key: values[0] for key, values in reports[0].query.items()}
                results[engine][name] = {
                    "units": int(query["units"]), "compared": int(query.get("compared", 8)),
                    "share": float(query["share"]), "largest": int(query["largest"]),
                    "drawn": float(query["drawn"]), "context": query.get("context"),
                    "warnings": query.get("warnings"), "errors": query.get("errors")}
            print("{} pixels {}: {}".format(engine, name, results[engine].get(name)), flush=True)
    return results
