"""Where the benchmark's programs, helpers and fixtures are, the contenders' command lines,
and the summary of a series of values."""

import os
import statistics
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # bench/
# The tests' own helpers: the sandboxed network, the HTTPS game server, the window manager.
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

BUILD = os.environ["TK_BENCH_BUILD"]
PROGRAM = os.path.join(BUILD, "tarvik-korvo")
X11_PROBE = os.path.join(BUILD, "bench", "x11-probe")
RENDER_PAGE = os.path.join(BUILD, "bench", "render-page")
FRAME_SAMPLER = os.path.join(BUILD, "bench", "frame-sampler")
GPU_PROBE = os.path.join(BUILD, "bench", "gpu-probe")
PAGE_SHOTS = os.path.join(BUILD, "bench", "page-shots")
ENGINES = os.path.join(BUILD, "bench-engines")  # npm tarballs, fetched by ./scripts/bench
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


def summary(values):
    if not values:
        return {"values": []}
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "values": values}
