"""The report: docs/benchmarks.md with its tables against the goals, and the chart of ratios."""

import json
import os

from harness import run

from .common import DEFAULT_PATH_APP, HERE
from .fixtures import ENGINE_FIXTURES, ENGINE_GOALS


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
    startup = os.path.join(out_dir, "startup.json")
    if os.path.exists(startup):
        with open(startup) as raw:
            lines += [""] + startup_lines(json.load(raw)) + [""]
    waiting = os.path.join(out_dir, "waiting.json")
    if os.path.exists(waiting):
        with open(waiting) as raw:
            lines += [""] + waiting_lines(json.load(raw)) + [""]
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


STARTUP_BEGIN = "<!-- start-up step by step: ./scripts/bench --startup -->"
STARTUP_END = "<!-- /start-up step by step -->"
STARTUP_APPS = [("tarvik-korvo", "this program"), ("tarvik-korvo (before)", "this program, before"),
                ("chromium", "Chromium --app"), ("MiniBrowser", "MiniBrowser")]
STARTUP_STEPS = [("mapped", "window mapped"), ("frame", "first frame of any kind"),
                 ("page", "first frame with the page's look"), ("probe", "probe answered"),
                 ("asked", "game asked for"), ("committed", "game committed"),
                 ("game", "game's first frame")]


def startup_lines(results):
    """The section on start-up step by step, from startup.json."""
    lines = [STARTUP_BEGIN, "", "## From the icon, step by step", "",
             "Written by `./scripts/bench --startup` on {}: seconds from exec, median of {} starts "
             "(minimum–maximum). The page's look: the game's host silent, the program on its "
             "waiting page, the browsers opening the same page from a file. The game: its host up, "
             "the browsers opening its address; \"committed\" is when its first script ran, its "
             "first frame when its colour reached the screen. Warm: the profile of an earlier "
             "start is there; cold: the same, with the page cache dropped before each start.".format(
                 results["date"], results["runs"])]
    for mode in ("warm", "cold"):
        apps = [(key, label) for key, label in STARTUP_APPS if key in results[mode]]
        lines += ["", "**{}**".format(mode.capitalize()), "",
                  "| step | " + " | ".join(label for _, label in apps) + " |",
                  "|---|" + "---|" * len(apps)]
        for step, label in STARTUP_STEPS:
            lines.append("| {} | {} |".format(label, " | ".join(
                cell(results[mode][key].get(step), "s") for key, _ in apps)))
        ours = results[mode]["tarvik-korvo"]
        chromium = results[mode].get("chromium", {})
        goals = []
        if mode == "warm" and ours.get("page", {}).get("values"):
            goals.append("the page's look {:.2f} s after exec (goal: 0.30 s at most): {}".format(
                ours["page"]["median"], verdict(ours["page"]["median"] <= 0.30)))
        game_ratio = ratio(ours.get("game"), chromium.get("game"))
        if game_ratio is not None:
            goals.append("the game's first frame at {} of Chromium's time (goal: 0.7× at most, "
                         "0.5× at best): {}".format(fmt_ratio(game_ratio),
                                                    verdict(game_ratio <= 0.7)))
        if goals:
            lines += ["", "; ".join(goals).capitalize() + "."]
    lines += ["", STARTUP_END]
    return lines


WAITING_BEGIN = "<!-- the waiting page and the game's frames: ./scripts/bench --startup -->"
WAITING_END = "<!-- /the waiting page and the game's frames -->"
WAITING_PARTS = [("own", "its own process (the browser's)"),
                 ("web", "its web process (Chromium's renderer)"),
                 ("other", "its other processes (network, GPU)"), ("x", "the X server"),
                 ("total", "all of it")]


def waiting_lines(results):
    """The section on the waiting page and the game's frames, from waiting.json."""
    apps = [(key, label) for key, label in STARTUP_APPS if key in results["page"]]
    lines = [WAITING_BEGIN, "", "## The waiting page, and the game while the next start's look is "
             "kept", "",
             "Written by `./scripts/bench --startup` on {}: median of {} runs (minimum–maximum), the "
             "contenders in turns, each on the waiting page (the game's host silent: the program on "
             "its checking page, the browsers opening the same page from a file) for {} s after "
             "{} s; share of one core, the X server's included.".format(
                 results["date"], results["runs"], results["seconds"], results["settle"]), "",
             "| CPU | " + " | ".join(label for _, label in apps) + " |",
             "|---|" + "---|" * len(apps)]
    for part, label in WAITING_PARTS:
        lines.append("| {} | {} |".format(label, " | ".join(
            cell(results["page"][key]["cpu"].get(part), "%", 1) for key, _ in apps)))
    lines += ["", "Frames of the page on the screen (X Damage reports, 5 s):", "",
              "| frames | " + " | ".join(label for _, label in apps) + " |",
              "|---|" + "---|" * len(apps)]
    for key, label, unit in (("fps", "frames per second", "fps"),
                             ("median", "time between frames, median", "ms"),
                             ("p95", "95th percentile", "ms"), ("max", "longest", "ms")):
        lines.append("| {} | {} |".format(label, " | ".join(
            cell(results["page"][app]["frames"].get(key), unit, 1) for app, _ in apps)))
    ours = results["page"].get("tarvik-korvo", {}).get("cpu", {}).get("total")
    chromium = results["page"].get("chromium", {}).get("cpu", {}).get("total")
    value = ratio(ours, chromium)
    if value is not None:
        lines += ["", "The waiting page at {} of Chromium's CPU (goal: 0.5× at most): {}; {:.1f} % "
                  "of a core (goal: 5 % at most): {}.".format(
                      fmt_ratio(value), verdict(value <= 0.5), ours["median"],
                      verdict(ours["median"] <= 5.0))]
    gaps = results.get("gaps", {})
    if gaps:
        lines += ["", "The game's own frames (a canvas drawn at each animation frame, 12 s from its "
                  "second on), at a start that keeps a picture for the next (an empty profile) and "
                  "at one that keeps none (its picture is there); {} runs each:".format(
                      results["gap_runs"]), "",
                  "| build, start | longest gap | 99th percentile | median | frames |",
                  "|---|---|---|---|---|"]
        for key, label in STARTUP_APPS:
            for kind, what in (("keeps", "keeps a picture"), ("keeps_none", "keeps none")):
                stat = gaps.get(key, {}).get(kind)
                if stat:
                    lines.append("| {}, {} | {} | {} | {} | {} |".format(
                        label, what, cell(stat["max"], "ms", 1), cell(stat["p99"], "ms", 1),
                        cell(stat["median"], "ms", 1), cell(stat["n"], "", 0)))
        mine = gaps.get("tarvik-korvo", {})
        if mine.get("keeps", {}).get("max", {}).get("values") and \
                mine.get("keeps_none", {}).get("max", {}).get("values"):
            extra = mine["keeps"]["max"]["median"] - mine["keeps_none"]["max"]["median"]
            lines += ["", "Keeping the picture costs the game's longest gap {:+.1f} ms (goal: within "
                      "5 ms of its usual): {}.".format(extra, verdict(abs(extra) <= 5.0))]
    lines += ["", WAITING_END]
    return lines


def write_section(out_dir, lines, begin, end):
    """Puts a section into benchmarks.md, in place of the one there, or before its second part."""
    path = os.path.join(out_dir, "benchmarks.md")
    text = open(path).read() if os.path.exists(path) else "# Benchmarks\n"
    section = "\n".join(lines)
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        tail = rest.split(end, 1)[1]
        text = head + section + tail
    elif end == WAITING_END and STARTUP_END in text:
        head, tail = text.split(STARTUP_END, 1)
        text = head + STARTUP_END + "\n\n" + section + tail
    elif "\n## " in text:
        head, tail = text.split("\n## ", 1)
        text = head + "\n" + section + "\n\n## " + tail
    else:
        text = text.rstrip() + "\n\n" + section + "\n"
    with open(path, "w") as out:
        out.write(text)


def write_startup_section(out_dir, results):
    write_section(out_dir, startup_lines(results), STARTUP_BEGIN, STARTUP_END)


def write_waiting_section(out_dir, results):
    write_section(out_dir, waiting_lines(results), WAITING_BEGIN, WAITING_END)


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
        chromium = results["cpu_" + page].get("chromium")
        if cpu and cpu["values"] and fps and fps["values"] and chromium and chromium["values"]:
            bound = 2.0 * chromium["median"]
            ok = cpu["max"] <= bound and fps["min"] >= 55
            lines.append("| CPU on the {} page with the X server's, with frames on screen, each of "
                         "{} runs, ÷ Chromium --app's ({:.0f}%) | {:.2f}× ({:.0f}% of a core at "
                         "{:.1f} fps; runs: {:.0f}–{:.0f}% at {:.1f}–{:.1f} fps) | ≤ 2.0× at ≥ 55 "
                         "fps in every run (goal ≤ 1.0×) | {} |".format(
                             page, len(cpu["values"]), chromium["median"],
                             cpu["median"] / chromium["median"], cpu["median"], fps["median"],
                             cpu["min"], cpu["max"], fps["min"], fps["max"], verdict(ok)))
    pss = median("pss_offline")
    lines.append("| PSS of the process tree, offline page | {:.0f} MiB | ≤ 210 MiB | {} |".format(
        pss or 0, verdict(None if pss is None else pss <= 210)))
    warm = median("startup_warm")
    value = ratio(results["startup_warm"].get(ours), results["startup_warm"].get("MiniBrowser"))
    lines.append("| First page pixels after exec (warm): median, ÷ MiniBrowser | {:.2f} s, {} | "
                 "≤ 1.0 s, ≤ 1.05× | {} |".format(
                     warm or 0, fmt_ratio(value),
                     verdict(None if value is None or warm is None else
                             warm <= 1.0 and value <= 1.05)))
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
        for other in ("chromium", "MiniBrowser"):
            value = ratio_of(frames.get(ours), frames.get(other))
            if engine not in ENGINE_GOALS:
                lines.append("| {}: frames the page drew, ÷ {}'s | {} | no goal set | — |".format(
                    engine, LABELS[other], fmt_ratio(value)))
                continue
            lines.append("| {}: frames the page drew, ÷ {}'s | {} | ≥ 1.0× | {} |".format(
                engine, LABELS[other], fmt_ratio(value),
                verdict(None if value is None else value >= 1.0)))
    engine_pixels = results.get("engine_pixels", {})
    if engine_pixels and "units" in next(iter(engine_pixels.values())):
        engine_pixels = {"pixi.js": engine_pixels}  # figures saved before the other engines
    for engine, contenders in sorted(engine_pixels.items()):
        for name, diff in sorted(contenders.items()):
            said = ""
            if diff.get("warnings") or diff.get("errors"):
                said = "; warnings {}, GL errors {}".format(diff.get("warnings") or "—",
                                                            diff.get("errors") or "—")
            lines.append(
                "| {} still scene ({}) drawn with the {} texture units it found and with {}, in "
                "{}: pixels off by more than 8/255 | {:.2%} (largest difference {}/255; the "
                "scene covers {:.0%}{}) | none | {} |".format(
                    engine, {"webgl2": "WebGL 2", "webgl": "WebGL 1"}.get(diff.get("context"),
                                                                        "WebGL"),
                    diff["units"], diff.get("compared", 8), LABELS.get(name, name),
                    diff["share"], diff["largest"], diff["drawn"], said,
                    verdict(diff["share"] == 0 and diff["drawn"] > 0.1)))
    for engine, contenders in sorted(engines.items()):
        lines += ["", "{} fixture (`bench/{}`, the engine from npm), median of {} runs of 15 s "
                  "taken in turns (the page's frames: the mean of its counts per second):".format(engine, ENGINE_FIXTURES[engine][0],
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
