"""./scripts/bench --investigate: why the animated page costs WebKit so much CPU (WebKit's and
Mesa's switches, edits of the page, a perf profile), and its report."""

import datetime
import os
import re
import tempfile
import time

from harness import run
import test_e2e  # the local test game's pages

from .processes import App, cpu_and_fps
from .report import fmt_fps, per_frame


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
