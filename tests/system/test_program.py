"""The shipped binary on a real X display: its window, how it ends, and its failure paths."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import stat
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from e2e_support import FakePortal, GameServer, Network, ProbeCapture, read_screen  # noqa: E402
from harness import (GameHostOnLoopback, Program, WindowManager, child_processes,  # noqa: E402
                     close_and_expect_clean_exit, environment_of, page_on_screen, require_sandbox,
                     run, wait_until, window_size, xprop)

DEBUG = {"G_MESSAGES_DEBUG": "tarvik-korvo"}


def debug_lines(program):
    """The program's own debug lines (G_MESSAGES_DEBUG), without their time stamps."""
    return re.findall(r"tarvik-korvo-DEBUG: [\d:.]+: (.*)", program.stderr())


def cpu_seconds(pid):
    """User and system time the process and every process it started (the web engine's) have
    used so far, those that ended and were waited for included."""
    total = 0.0
    pending = [pid]
    while pending:
        current = pending.pop()
        try:
            with open("/proc/{}/stat".format(current)) as stat_file:
                fields = stat_file.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # gone meanwhile
        # utime, stime, cutime, cstime
        total += sum(int(fields[i]) for i in (11, 12, 13, 14)) / os.sysconf("SC_CLK_TCK")
        pending += [int(child) for child in run(["ps", "-o", "pid=", "--ppid",
                                                  str(current)]).stdout.split()]
    return total


class Window(unittest.TestCase):
    def setUp(self):
        require_sandbox()
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)

    def start(self, **kwargs):
        program = Program(**kwargs)
        self.addCleanup(program.stop)
        return program

    def test_window_as_the_desktop_sees_it(self):
        program = self.start()
        window = program.window()
        props = xprop(window, "WM_NAME", "_NET_WM_NAME", "WM_CLASS", "WM_NORMAL_HINTS",
                      "_NET_WM_STATE")
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "TARVIK : KORVO"', props)
        self.assertIn('WM_CLASS(STRING) = "com.tarvikkorvo.TarvikKorvo", '
                      '"com.tarvikkorvo.TarvikKorvo"', props)
        self.assertIn("program specified minimum size: 820 by 560", props)
        self.assertNotIn("maximum size", props)
        self.assertNotIn("MAXIMIZED", props)
        # In the task bar and the pager, as every program's window.
        self.assertNotIn("SKIP_TASKBAR", props)
        self.assertNotIn("SKIP_PAGER", props)
        self.assertEqual(window_size(window), (1280, 820))
        icon = xprop(window, "-len", "10000000", "-f", "_NET_WM_ICON", "32c",
                     "_NET_WM_ICON")
        self.assertIn("_NET_WM_ICON(CARDINAL) = 256, 256, ", icon[:60])
        # Its alpha: the artwork's corners are clear, its middle opaque black (ARGB words).
        argb = [int(v) for v in icon.split("=", 1)[1].split(",")][2:]
        self.assertEqual(len(argb), 256 * 256)
        for (x, y), expected in (((0, 0), 0x00), ((255, 255), 0x00), ((128, 2), 0x00),
                                 ((128, 128), 0xFF)):
            self.assertEqual(argb[y * 256 + x] >> 24, expected, (x, y))

        # The window manager enforces the minimum; larger sizes are free.
        run(["xdotool", "windowsize", window, "400", "300"])
        self.assertTrue(wait_until(lambda: window_size(window) == (820, 560), 5),
                        window_size(window))
        run(["xdotool", "windowsize", window, "1700", "1000"])
        self.assertTrue(wait_until(lambda: window_size(window) == (1700, 1000), 5),
                        window_size(window))

    def test_each_way_of_starting_runs_until_closed_then_ends_with_status_zero(self):
        display = os.environ["DISPLAY"]

        def sigpipe_ignored(pid):
            with open("/proc/{}/status".format(pid)) as status:
                mask = next(line.split()[1] for line in status if line.startswith("SigIgn:"))
            return bool(int(mask, 16) & (1 << (signal.SIGPIPE - 1)))

        cases = [
            ("as from a menu", {}, "stderr"),
            # Descriptor 2 is repaired onto /dev/null before anything else can take it.
            ("with standard error closed", {"stderr_closed": True}, "/dev/null"),
            # So are 0 and 1: the first file the program or a library opens must not become them.
            ("with standard input and output closed", {"closed": (0, 1)}, "stderr"),
            # GTK's own option, with no DISPLAY: the web process must draw on that display too.
            ("with --display and stray arguments",
             {"args": ["--display", display, "--no-such-option", "stray"], "display": False},
             "stderr"),
            # And from a session whose DISPLAY names another display: the option's wins.
            ("with --display over another DISPLAY",
             {"args": ["--display", display], "env": {"DISPLAY": ":77"}}, "stderr"),
        ]
        for name, options, descriptor_2 in cases:
            with self.subTest(name):
                program = self.start(**options)
                window = program.window()
                self.assertTrue(wait_until(lambda: page_on_screen(window), 20),
                                "the page never showed")
                web = child_processes(program.pid, "WebKitWebProcess")
                self.assertEqual(len(web), 1)
                self.assertEqual(environment_of(web[0]).get("DISPLAY"), display)
                target = os.readlink("/proc/{}/fd/2".format(program.pid))
                self.assertEqual(target, program.stderr_path if descriptor_2 == "stderr"
                                 else descriptor_2)
                for descriptor in (0, 1):
                    self.assertEqual(os.readlink("/proc/{}/fd/{}".format(program.pid, descriptor)),
                                     "/dev/null", "descriptor {}".format(descriptor))
                self.assertTrue(sigpipe_ignored(program.pid), "SIGPIPE is not ignored")
                close_and_expect_clean_exit(self, program)

    def test_from_its_first_frame_the_window_is_the_pages_dark_never_the_themes(self):
        for theme in ("Adwaita", "Adwaita:dark"):
            with self.subTest(theme=theme):
                program = self.start(env={"GTK_THEME": theme})
                sampled = run([os.environ["TK_FRAME_SAMPLER"], str(program.pid), "20000"],
                              timeout=30)
                frames = [line.split() for line in sampled.stdout.splitlines()]
                self.assertEqual(sampled.returncode, 0, "the page never reached the screen")
                before_page = [f for f in frames[:next(i for i, f in enumerate(frames)
                                                       if f[3] == "1")]]
                # The window shows for a while before the web engine's first frame: those frames
                # are what this looks at, so there must be some.
                self.assertGreaterEqual(len(before_page), 3, "no frame before the page's")
                for at, light, background, _ in before_page:
                    # Nothing light, and nothing but the page's background: not the theme's.
                    self.assertEqual(float(light), 0.0, "light at {} ms".format(at))
                    self.assertGreater(float(background), 0.999, "not the page's at {} ms".format(at))
                program.close_window()
                self.assertEqual(program.wait(10), 0)

    def test_from_the_second_start_on_the_first_frame_is_the_pages_look(self):
        home = tempfile.mkdtemp(prefix="tk-home-")
        self.addCleanup(shutil.rmtree, home, True)
        # The first start keeps a picture of its page once the page is on the screen.
        first = self.start(home=home)
        kept = os.path.join(first.data_directory, "first-look.txt")
        self.assertTrue(wait_until(lambda: os.path.exists(kept), 20), "no picture kept")
        first.close_window()
        self.assertEqual(first.wait(10), 0)
        for theme in ("Adwaita", "Adwaita:dark"):
            with self.subTest(theme=theme):
                program = self.start(home=home, env={"GTK_THEME": theme})
                sampled = run([os.environ["TK_FRAME_SAMPLER"], str(program.pid), "20000"],
                              timeout=30)
                frames = [line.split() for line in sampled.stdout.splitlines()]
                self.assertEqual(sampled.returncode, 0, "the page never reached the screen")
                # Every frame from the window's first on shows the page: nothing before it.
                self.assertEqual([f for f in frames if f[3] != "1"], [])
                self.assertEqual([f for f in frames if float(f[1]) > 0.01], [], "a light frame")
                program.close_window()
                self.assertEqual(program.wait(10), 0)

    def test_f11_toggles_full_screen_and_back_to_the_size_the_window_had(self):
        program = self.start()
        window = program.window()
        run(["xdotool", "windowsize", window, "1000", "700"])
        self.assertTrue(wait_until(lambda: window_size(window) == (1000, 700), 5))

        def state():
            return "_NET_WM_STATE_FULLSCREEN" in xprop(window, "_NET_WM_STATE"), window_size(window)
        for expected in ((True, (1920, 1080)), (False, (1000, 700))):
            run(["xdotool", "windowfocus", "--sync", window, "key", "F11"])
            self.assertTrue(wait_until(lambda: state() == expected, 5), state())
        program.close_window()
        self.assertEqual(program.wait(10), 0)

    def test_a_handhelds_game_mode_starts_in_full_screen_and_f11_still_works(self):
        program = self.start(env={"XDG_CURRENT_DESKTOP": "gamescope"})
        window = program.window()

        def full_screen():
            return "_NET_WM_STATE_FULLSCREEN" in xprop(window, "_NET_WM_STATE")
        self.assertTrue(wait_until(full_screen, 5), "not full screen at start")
        self.assertEqual(window_size(window), (1920, 1080))
        for expected in (False, True):
            run(["xdotool", "windowfocus", "--sync", window, "key", "F11"])
            self.assertTrue(wait_until(lambda: full_screen() == expected, 5))
        program.close_window()
        self.assertEqual(program.wait(10), 0)
        # Elsewhere, a window as before.
        other = self.start(env={"XDG_CURRENT_DESKTOP": "GNOME"})
        time.sleep(1.0)
        self.assertFalse("_NET_WM_STATE_FULLSCREEN" in xprop(other.window(), "_NET_WM_STATE"))


# Reports what WebGL tells the page of its texture units.
UNITS_REPORTER = ("<!DOCTYPE html><html><body><script>"
                  "var gl = document.createElement('canvas').getContext('webgl');"
                  "fetch('/units?units=' + gl.getParameter(gl.MAX_TEXTURE_IMAGE_UNITS));"
                  "</script></body></html>")

# The game, as a server on loopback serves it: it reports the colour scheme at load and at every
# change; on its first visit it sends the page bridge's two messages; on its first two visits it
# reloads itself (and the server, its back end down, answers 503); from the third on it plays.
WIRING_GAME = """<!DOCTYPE html><html><body><script>
var visit = Number(localStorage.getItem('visit') || 0) + 1;
localStorage.setItem('visit', visit);
var dark = matchMedia('(prefers-color-scheme: dark)');
dark.addEventListener('change', function(e) { fetch('/scheme?change=1&dark=' + e.matches); });
var gl = document.createElement('canvas').getContext('webgl');
fetch('/scheme?visit=' + visit + '&dark=' + dark.matches +
      '&units=' + gl.getParameter(gl.MAX_TEXTURE_IMAGE_UNITS)).then(function() {
  if (visit == 1) { window.ipc.postMessage('retry'); window.ipc.postMessage('reload'); }
  if (visit <= 2) setTimeout(function() { location.reload(); }, 300);
});
</script></body></html>"""


class Wiring(unittest.TestCase):
    """Each wire of the start-up, seen from outside the shipped binary."""

    def setUp(self):
        require_sandbox()
        self.network = Network()
        self.addCleanup(self.network.close)

    def test_each_start_up_wire(self):
        portal = FakePortal(1)  # the desktop prefers dark
        self.addCleanup(portal.stop)
        probes = ProbeCapture()  # every connection attempt to port 443
        self.addCleanup(probes.stop)
        self.network.map_host("127.0.0.1")
        game = ("text/html; charset=utf-8", WIRING_GAME.encode(), {})
        down = ("text/html; charset=utf-8", b"<h1>503</h1>", {}, 503)
        server = GameServer(self.network, "127.0.0.1", {
            # Each of the game's own reloads finds the back end down.
            "/": lambda request: down if len(server.requests_for("/")) in (2, 4) else game,
            "/scheme": ("text/plain", b"ok", {})})
        server.start()
        self.addCleanup(server.stop)
        started = time.time()
        program = Program(env=dict(DEBUG, LANG="tr_TR.UTF-8"))
        self.addCleanup(program.stop)

        def probes_after(moment):
            return [t for t in probes.times if t > moment]

        def visits(count, timeout):
            """The game's loads (not its colour-scheme changes), once there are `count`."""
            def loaded():
                found = [r for r in server.requests_for("/scheme") if "visit" in r.query]
                return found if len(found) >= count else None
            return wait_until(loaded, timeout) or []

        # Each wire is looked at in turn, as the program goes on, and reported on its own at the
        # end: one that fails does not hide the others.
        wires = {}

        def wire(name, seen, detail=""):
            wires[name] = (bool(seen), detail)
            return seen

        # The checker starts with the program and checks at once (the game's request follows).
        wire("the checker checks at once",
             wait_until(lambda: probes.times, 10) and probes.times[0] - started < 1.5,
             [round(t - started, 2) for t in probes.times[:1]])
        first = visits(1, 20)
        wire("the game loads once its host answers", first)
        wire("the colour scheme read at start reaches the game",
             first and first[0].query.get("dark") == ["true"], first[:1])
        wire("the page bridge's messages reach the checker's flag and the main loop",
             wait_until(lambda: {"the page asks for the next check now", "the page asks to reload",
                                 "reload requested: game -> game"} <= set(debug_lines(program)),
                        10), debug_lines(program))
        # The game's reload is answered 503: never shown, but the built-in page in the program's
        # language, and the checker again, after one wait, not cut short by the page's old request.
        wire("a 503 to the game's reload brings the built-in page in the program's language",
             wait_until(lambda: any(line.startswith("shows the built-in page: offline/tr/")
                                    for line in debug_lines(program)), 10), debug_lines(program))
        visit_one = first[0].time if first else time.time()
        wire("the checker is started again after one wait, not cut short",
             wait_until(lambda: probes_after(visit_one + 0.3), 10) and
             probes_after(visit_one)[0] - visit_one > 0.3 + 2.6,
             [round(t - visit_one, 2) for t in probes.times])
        # The second failure; the network comes back during the wait: the check comes at once.
        second = visits(2, 15)
        wire("the game is loaded again once served", len(second) == 2, second)
        visit_two = second[1].time if len(second) == 2 else time.time()
        time.sleep(max(0.0, visit_two + 1.0 - time.time()))
        run(["ip", "route", "add", "default", "dev", "lo"]).check_returncode()
        self.addCleanup(run, ["ip", "route", "del", "default"])
        back = time.time()
        wire("the network's return is heard at once",
             wait_until(lambda: probes_after(back), 5) and probes_after(back)[0] - back < 1.0,
             "checks {} s after the network came back; {}".format(
                 [round(t - back, 2) for t in probes.times], debug_lines(program)[-12:]))
        # The game plays; the desktop switches to light.
        wire("the game plays after its second failure", len(visits(3, 15)) == 3)
        portal.emit(2)
        changes = wait_until(lambda: [r for r in server.requests_for("/scheme")
                                      if r.query.get("change")], 10)
        wire("the desktop's change of colour scheme is followed",
             changes and changes[0].query.get("dark") == ["false"], changes)
        lines = debug_lines(program)
        # The devices were asked (this machine's answer decides the path; both paths are tried
        # below, whatever this machine's devices), and the program draws the built-in page's ring.
        wire("the graphics devices decide the drawing path",
             [line for line in lines if line.startswith("drawing on ") and
              "graphics devices" in line], lines)
        wire("the program draws the built-in page's ring",
             "shows the built-in page: offline/tr/drawn" in lines, lines)
        # The web process's memory bound: half of this machine's memory, at least 2 GiB.
        ram_mib = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") // 2**20
        wire("the web processes' memory bound",
             "web processes are ended beyond {} MiB".format(max(2048, ram_mib // 2)) in lines,
             lines)
        wire("the checker's first check at once, after a wait when started again",
             "connectivity check started: first check at once" in lines and
             lines.count("connectivity check started: first check after a wait") == 2, lines)
        wire("no load of the game but those", [r for r in server.requests_for("/scheme")
                                               if "visit" in r.query and r.query["visit"]
                                               not in (["1"], ["2"], ["3"])] == [])
        program.stop()
        for name, (seen, detail) in wires.items():
            with self.subTest(name):
                self.assertTrue(seen, detail)

    def test_each_drawing_path_reaches_the_view(self):
        # Both paths on every machine, each asked for as a player would: software OpenGL, and
        # WebKit's own default kept. WebGL pages are told 8 texture units on the CPU path only.
        self.network.map_host("127.0.0.1")
        server = GameServer(self.network, "127.0.0.1", {"/": (
            "text/html; charset=utf-8", UNITS_REPORTER.encode(), {}),
            "/units": ("text/plain", b"ok", {})})
        server.start()
        self.addCleanup(server.stop)
        for env, path, eight in (({"LIBGL_ALWAYS_SOFTWARE": "1"}, "the CPU path", True),
                                 ({"WEBKIT_DISABLE_DMABUF_RENDERER": "0"},
                                  "WebKit's default path", False)):
            with self.subTest(path):
                reports = len(server.requests_for("/units"))
                program = Program(env=dict(DEBUG, **env))
                self.addCleanup(program.stop)
                self.assertTrue(server.wait_for("/units", 20, count=reports + 1), "no game")
                self.assertIn("drawing on {}, as the environment asks".format(path),
                              debug_lines(program))
                units = int(server.requests_for("/units")[-1].query["units"][0])
                if eight:
                    self.assertEqual(units, 8)
                else:
                    self.assertGreater(units, 8, "the real number: every WebGL offers more")
                program.stop()

    def test_with_nvidias_driver_the_web_engine_shares_frames_through_memory(self):
        # The driver's kernel module seen loaded, in this sandbox's own mount namespace.
        modules = tempfile.mkdtemp(prefix="tk-modules-")
        os.mkdir(os.path.join(modules, "nvidia"))
        run(["mount", "--bind", modules, "/sys/module"]).check_returncode()
        self.addCleanup(run, ["umount", "/sys/module"])
        # A game that says how many texture units WebGL tells it: 8 on the CPU path.
        self.network.map_host("127.0.0.1")
        server = GameServer(self.network, "127.0.0.1", {"/": (
            "text/html; charset=utf-8", UNITS_REPORTER.encode(), {}), "/units": ("text/plain", b"ok", {})})
        server.start()
        self.addCleanup(server.stop)
        for name, env, told, path in (
                ("as it comes", {}, "1", None),
                ("the player's own choice", {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}, None,
                 "drawing on WebKit's default path, as the environment asks"),
                # The player's cure for a blank window: software OpenGL, which the program's own
                # setting for the driver must not take for a choice of WebKit's drawing.
                ("software OpenGL", {"LIBGL_ALWAYS_SOFTWARE": "1"}, "1",
                 "drawing on the CPU path, as the environment asks")):
            with self.subTest(name):
                reports = len(server.requests_for("/units"))
                program = Program(env=dict(DEBUG, **env))
                self.addCleanup(program.stop)
                self.assertTrue(server.wait_for("/units", 20, count=reports + 1), "no game")
                web = child_processes(program.pid, "WebKitWebProcess")
                self.assertEqual(len(web), 1)
                self.assertEqual(environment_of(web[0]).get("WEBKIT_DMABUF_RENDERER_FORCE_SHM"),
                                 told)
                if path:
                    self.assertIn(path, debug_lines(program))
                if env.get("LIBGL_ALWAYS_SOFTWARE"):
                    # Read back from the program's view: WebGL pages are told 8 units there.
                    self.assertEqual(server.requests_for("/units")[-1].query["units"], ["8"])
                    self.assertIn("shows the built-in page: checking/en/drawn", debug_lines(program))
                program.stop()

    def test_the_idle_program_sleeps(self):
        wm = WindowManager()
        self.addCleanup(wm.stop)
        self.network.map_host()  # the host is unknown: the built-in page
        program = Program()
        self.addCleanup(program.stop)
        window = program.window()
        self.assertTrue(wait_until(lambda: page_on_screen(window), 20))
        # Once its page is kept for the next start: the one thing it does a while after starting.
        kept = os.path.join(program.data_directory, "first-look.txt")
        self.assertTrue(wait_until(lambda: os.path.exists(kept), 20), "no picture kept")
        run(["xdotool", "windowminimize", "--sync", window])
        time.sleep(1.0)
        before, start = cpu_seconds(program.pid), time.monotonic()
        time.sleep(2.0)
        share = (cpu_seconds(program.pid) - before) / (time.monotonic() - start)
        print("idle program and its web engine, window minimized: {:.1%} of a core".format(share),
              file=sys.stderr)
        self.assertLess(share, 0.15, "the idle program used {:.0%} of a core".format(share))


class Wayland(unittest.TestCase):
    def setUp(self):
        require_sandbox()

    def test_the_display_option_names_a_wayland_display_for_the_web_engine_too(self):
        home = tempfile.mkdtemp(prefix="tk-home-")
        self.addCleanup(shutil.rmtree, home, True)
        runtime = os.path.join(home, ".run")
        os.makedirs(runtime, mode=0o700)
        log = open(os.path.join(home, "weston.log"), "w")
        self.addCleanup(log.close)
        weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=tk-wayland",
                                   "--idle-time=0"], env=dict(os.environ, XDG_RUNTIME_DIR=runtime),
                                  stdout=log, stderr=log)
        self.addCleanup(lambda: (weston.terminate(), weston.wait(5)))
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(runtime, "tk-wayland")), 10),
                        "weston did not start")
        # Neither DISPLAY nor WAYLAND_DISPLAY: only the option names the display.
        program = Program(args=["--display", "tk-wayland"], home=home, display=False,
                          env={"GDK_BACKEND": "wayland"})
        self.addCleanup(program.stop)
        web = wait_until(lambda: child_processes(program.pid, "WebKitWebProcess"), 20)
        self.assertTrue(web, "no web process; stderr: " + program.stderr())
        self.assertEqual(environment_of(web[0]).get("WAYLAND_DISPLAY"), "tk-wayland")
        self.assertNotIn("DISPLAY", environment_of(web[0]))
        self.assertIsNone(program.wait(3), "the program ended: " + program.stderr())


class Failures(unittest.TestCase):
    def setUp(self):
        require_sandbox()

    def test_without_a_display_the_process_aborts_with_the_reason(self):
        program = Program(display=False)
        self.addCleanup(program.stop)
        self.assertEqual(program.wait(10), -signal.SIGABRT)
        stderr = program.stderr()
        self.assertIn("Failed to initialize gtk backend!: Failed to initialize GTK", stderr)
        self.assertEqual(len(stderr.splitlines()), 1, stderr)

    def test_web_view_failure_is_reported_once_and_ends_with_status_zero(self):
        bin_dir = tempfile.mkdtemp(prefix="tk-bin-")
        record = os.path.join(bin_dir, "record")
        fake = os.path.join(bin_dir, "notify-send")
        with open(fake, "w") as script:
            script.write('#!/bin/sh\nprintf "%s\\n" "$@" > "{}"\n'.format(record))
        os.chmod(fake, stat.S_IRWXU)
        # The machine may have a real notify-send (libnotify-bin): "absent" is a PATH without one.
        empty_dir = tempfile.mkdtemp(prefix="tk-empty-")
        preload = os.environ["TK_FAIL_VIEW_CREATION"]
        # The game host answers here: a checker started by mistake would connect at once.
        game_host = GameHostOnLoopback()
        self.addCleanup(game_host.close)
        for path, expect_notification in ((bin_dir + ":/usr/bin:/bin", True),
                                          (empty_dir, False)):
            with self.subTest(notify_send_on_path=expect_notification):
                if os.path.exists(record):
                    os.remove(record)
                # The preloaded library keeps the process alive 2 s after its main procedure
                # returned, so what it left behind can be seen before the process ends.
                program = Program(env={"LD_PRELOAD": preload, "TK_FAIL_VIEW_LINGER": "1",
                                       "PATH": path, "LANG": "en_US.UTF-8"})
                self.addCleanup(program.stop)
                self.assertTrue(wait_until(lambda: program.stderr(), 20), "nothing reported")
                gone = wait_until(lambda: not run(["xdotool", "search", "--onlyvisible", "--pid",
                                                   str(program.pid), "--name",
                                                   "^TARVIK : KORVO$"]).stdout.strip(), 5)
                self.assertTrue(gone and program.wait(0) is None,
                                "the window was left to the end of the process")
                self.assertEqual(program.wait(20), 0)
                self.assertEqual(program.stderr(), "TARVIK : KORVO: web görünümü açılamadı: "
                                                   "Failed to initialize the script\n")
                if expect_notification:
                    with open(record) as recorded:
                        self.assertEqual(recorded.read(),
                                         "TARVIK : KORVO\nWeb motoru (WebKitGTK) açılamadı.\n")
                else:
                    self.assertFalse(os.path.exists(record))
                self.assertEqual(game_host.service.connections, [], "a connectivity checker ran")

# Keeps progress in a cookie and in local storage, and reports what it found of it.
PROGRESS_GAME = """<!DOCTYPE html><html><body><script>
fetch('/progress?cookie=' + encodeURIComponent(document.cookie) +
      '&storage=' + localStorage.getItem('level'));
document.cookie = 'level=7; Max-Age=86400; Secure';
localStorage.setItem('level', '7');
</script></body></html>"""


class SavedProgress(unittest.TestCase):
    def setUp(self):
        require_sandbox()
        self.wm = WindowManager()  # for the close request
        self.addCleanup(self.wm.stop)
        self.network = Network()
        self.addCleanup(self.network.close)
        self.network.map_host("127.0.0.1")
        self.server = GameServer(self.network, "127.0.0.1", {
            "/": ("text/html; charset=utf-8", PROGRESS_GAME.encode(), {}),
            "/progress": ("text/plain", b"ok", {})})
        self.server.start()
        self.addCleanup(self.server.stop)

    def test_a_directory_another_account_could_read_or_change_is_never_used(self):
        # Without HOME the data goes below TMPDIR, where another account made it first.
        base = tempfile.mkdtemp(prefix="tk-shared-tmp-")
        os.chmod(base, 0o1777)
        planted = os.path.join(base, "tarvik-korvo")
        os.mkdir(planted)
        os.chown(planted, 65534, 65534)  # nobody's
        os.chmod(planted, 0o755)
        for start in (1, 2):
            with self.subTest(start=start):
                program = Program(env={"TMPDIR": base}, unset=("HOME", "XDG_DATA_HOME"))
                self.addCleanup(program.stop)
                reports = self.server.wait_for("/progress", 20, count=start)
                self.assertEqual(len(reports), start, "the game did not run")
                # Nothing of the last run was kept, and nothing was put where the other account
                # could read it.
                self.assertEqual(reports[-1].query.get("storage"), ["null"])
                self.assertNotIn("cookie", {k for k, v in reports[-1].query.items() if v != [""]})
                program.close_window()
                self.assertEqual(program.wait(10), 0)
                self.assertEqual(os.listdir(planted), [])
                self.assertEqual(sorted(os.listdir(base)), ["tarvik-korvo"])
                self.assertEqual(program.stderr(), "tarvik-korvo: not keeping the game's data in " +
                                 planted + " (owned by another user); this session's progress "
                                 "will not be kept\n")

    def test_a_home_whose_name_is_not_utf8_keeps_this_session_in_memory(self):
        parent = tempfile.mkdtemp(prefix="tk-latin1-")
        home = os.path.join(parent, "ay\udce9")  # the bytes "ay" and a Latin-1 e-acute
        os.mkdir(home)
        program = Program(home=home)
        self.addCleanup(program.stop)
        reports = self.server.wait_for("/progress", 20)
        self.assertTrue(reports, "the game did not run")
        program.close_window()
        self.assertEqual(program.wait(10), 0)
        shown = home.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
        self.assertEqual(program.stderr(), "tarvik-korvo: not keeping the game's data in " +
                         os.path.join(shown, ".local/share/tarvik-korvo") + " (its name is not "
                         "UTF-8); this session's progress will not be kept\n")
        # No data directory there, and no second one under a name the engine made up.
        self.assertFalse(os.path.exists(os.path.join(home, ".local", "share", "tarvik-korvo")))
        made = [os.path.join(d, n) for d, dirs, files in os.walk(parent) for n in dirs + files]
        self.assertEqual([m for m in made if "\ufffd" in m], [])
        self.assertEqual(os.listdir(parent), ["ay\udce9"])


# Writes progress while it plays, in local storage and a cookie of its own window's, tells the
# server each time, and at its start what it found of every window's.
PLAYING_GAME = """<!DOCTYPE html><html><body style="background:#123456"><h1>GAME</h1><script>
var mine = 'w' + Math.random().toString(36).slice(2, 10), found = {};
for (var i = 0; i < localStorage.length; i++) {
  found[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
}
fetch('/found?' + new URLSearchParams({storage: JSON.stringify(found), cookie: document.cookie}));
var n = 0, timer = setInterval(function() {
  n += 1;
  localStorage.setItem(mine, String(n));
  document.cookie = mine + '=' + n + '; Max-Age=86400; Secure';
  fetch('/wrote?' + new URLSearchParams({key: mine, n: n}));
  if (n == 10) clearInterval(timer);
}, 300);
</script></body></html>"""


class SilentBus:
    """A session bus that takes every connection and never answers."""

    def __init__(self):
        self.path = os.path.join(tempfile.mkdtemp(prefix="tk-bus-"), "bus")
        self._listener = socket.socket(socket.AF_UNIX)
        self._listener.bind(self.path)
        self._listener.listen(64)
        self._held = []
        self._running = True
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        self._listener.settimeout(0.2)
        while self._running:
            try:
                self._held.append(self._listener.accept()[0])
            except OSError:
                pass

    def close(self):
        self._running = False
        self._thread.join(5)
        for connection in self._held:
            connection.close()
        self._listener.close()


def map_state(window):
    return re.search(r"Map State: (\w+)", run(["xwininfo", "-id", window]).stdout).group(1)


def active_window():
    found = re.search(r"window id # (0x[0-9a-f]+)", run(["xprop", "-root",
                                                         "_NET_ACTIVE_WINDOW"]).stdout)
    return int(found.group(1), 16) if found else 0


class SecondStart(unittest.TestCase):
    """A start while the game runs on the same data: the running window comes to the front, the
    second start ends, and nothing of the progress of the game is lost, whatever the session
    offers."""

    def setUp(self):
        require_sandbox()
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)
        self.network = Network()
        self.addCleanup(self.network.close)
        self.network.map_host("127.0.0.1")
        self.server = GameServer(self.network, "127.0.0.1", {
            "/": ("text/html; charset=utf-8", PLAYING_GAME.encode(), {}),
            "/found": ("text/plain", b"ok", {}), "/wrote": ("text/plain", b"ok", {})})
        self.server.start()
        self.addCleanup(self.server.stop)
        self.home = tempfile.mkdtemp(prefix="tk-home-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, **kwargs):
        program = Program(home=self.home, **kwargs)
        self.addCleanup(program.stop)
        return program

    def keys(self):
        """The windows whose game has written progress so far."""
        return {r.query["key"][0] for r in self.server.requests_for("/wrote")}

    def new_player(self, known):
        """The window whose game writes progress now, not one of `known`."""
        fresh = wait_until(lambda: self.keys() - known, 20)
        self.assertTrue(fresh, "no game plays")
        return fresh.pop()

    def last_write(self, key):
        return max([int(r.query["n"][0]) for r in self.server.requests_for("/wrote")
                    if r.query["key"][0] == key] or [0])

    def found(self, program):
        """What `program`'s game found at its start."""
        before = len(self.server.requests_for("/found"))
        found = self.server.wait_for("/found", 20, count=before + 1)
        self.assertTrue(found, "the game of the later start did not run")
        return found[-1].query

    def hand_over(self, second, window):
        """Runs `second` to its end, seeing every window on the screen meanwhile; the running
        window must be on the screen, in front, after it."""
        titled = set()
        deadline = time.monotonic() + 20
        while second.wait(0) is None and time.monotonic() < deadline:
            titled |= set(run(["xdotool", "search", "--all", "--onlyvisible", "--name",
                               "^TARVIK : KORVO$"]).stdout.split())
            time.sleep(0.05)
        self.assertEqual(second.wait(0), 0, "the second start did not end: " + second.stderr())
        self.assertEqual(titled - {window}, set(), "a second window showed")
        self.assertTrue(wait_until(lambda: map_state(window) == "IsViewable" and
                                   active_window() == int(window), 5),
                        "the running window is not in front")

    def test_the_running_window_comes_to_the_front_and_every_progress_is_kept(self):
        for session, unset in (("the session bus", ()),
                               ("no session bus", ("DBUS_SESSION_BUS_ADDRESS",))):
            with self.subTest(session):
                self.home = tempfile.mkdtemp(prefix="tk-home-")
                self.addCleanup(shutil.rmtree, self.home, True)
                known, loads = self.keys(), len(self.server.requests_for("/"))
                first = self.start(unset=unset)
                window = first.window()
                key = self.new_player(known)
                # Out of sight, as behind other windows.
                run(["xdotool", "windowminimize", window])
                self.assertTrue(wait_until(lambda: map_state(window) != "IsViewable", 5))
                second = self.start(unset=unset)
                self.hand_over(second, window)
                self.assertEqual(second.stderr(), "")
                self.assertEqual(len(self.server.requests_for("/")), loads + 1,
                                 "the running game was loaded again")
                # It plays on to its last write, and no other game wrote meanwhile.
                self.assertTrue(wait_until(lambda: self.last_write(key) == 10, 20))
                self.assertEqual(self.keys() - known, {key})
                close_and_expect_clean_exit(self, first)
                # A later start finds all of it.
                third = self.start(unset=unset)
                found = self.found(third)
                self.assertEqual(json.loads(found["storage"][0]).get(key), "10", found)
                self.assertIn(key + "=10", found["cookie"][0])
                close_and_expect_clean_exit(self, third)

    def test_a_session_bus_that_does_not_answer(self):
        bus = SilentBus()
        self.addCleanup(bus.close)
        env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + bus.path}
        first = self.start(env=env)
        window = first.window(timeout=10)
        self.new_player(set())
        run(["xdotool", "windowminimize", window])
        self.assertTrue(wait_until(lambda: map_state(window) != "IsViewable", 5))
        second = self.start(env=env)
        self.hand_over(second, window)
        line = "tarvik-korvo: the session bus does not answer; going on without it\n"
        self.assertEqual(second.stderr(), line)
        self.assertEqual(first.stderr(), line)
        self.assertEqual(len(self.server.requests_for("/")), 1)

    def test_a_running_start_that_hangs(self):
        first = self.start()
        window = first.window()
        self.new_player(set())
        run(["xdotool", "windowminimize", window])
        self.assertTrue(wait_until(lambda: map_state(window) != "IsViewable", 5))
        os.kill(first.pid, signal.SIGSTOP)
        try:
            second = self.start()
            self.hand_over(second, window)
        finally:
            os.kill(first.pid, signal.SIGCONT)
        self.assertEqual(second.stderr(), "tarvik-korvo: the game is already open (process {}) "
                         "but does not answer; its window was brought to the front\n".format(
                             first.pid))
        # Once it goes on, its game has not been touched.
        writes = len(self.server.requests_for("/wrote"))
        self.assertTrue(self.server.wait_for("/wrote", 10, count=writes + 1), "it plays no more")
        self.assertEqual(len(self.server.requests_for("/")), 1)
        close_and_expect_clean_exit(self, first)

    def test_after_a_start_killed_on_the_spot_the_next_runs_as_ever(self):
        first = self.start()
        known = {self.new_player(set())}
        os.kill(first.pid, signal.SIGKILL)
        self.assertEqual(first.wait(10), -signal.SIGKILL)
        # Whatever it left in the data directory (its lock's file and what it said there).
        self.assertTrue(os.path.exists(os.path.join(first.data_directory, "instance.lock")))
        second = self.start()
        self.assertTrue(second.window())
        self.new_player(known)
        self.assertEqual(len(self.server.requests_for("/")), 2)
        close_and_expect_clean_exit(self, second)

    def test_a_running_start_that_can_be_neither_asked_nor_shown_gets_a_word(self):
        # A start that holds the directory, with neither a bus connection nor a window to its
        # name (one that hangs before its window shows).
        data = os.path.join(self.home, ".local", "share", "tarvik-korvo")
        os.makedirs(data, mode=0o700)
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, os, socket, sys, time\n"
             "f = open(sys.argv[1], 'w'); fcntl.flock(f, fcntl.LOCK_EX)\n"
             "f.write('tk-instance-1 %d - - 0 %s end\\n' % (os.getpid(), socket.gethostname()))\n"
             "f.flush(); print('ready', flush=True); time.sleep(60)",
             os.path.join(data, "instance.lock")], stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), "ready")
        second = self.start(env={"LANG": "en_US.UTF-8"})
        dialog = wait_until(lambda: run(["xdotool", "search", "--onlyvisible", "--pid",
                                         str(second.pid), "--name", "^TARVIK : KORVO$"]
                                        ).stdout.split(), 15)
        self.assertTrue(dialog, "nothing said: " + second.stderr())
        self.assertIn("TARVIK : KORVO is already open", read_screen(dialog[0]))
        self.assertEqual(second.stderr(), "tarvik-korvo: the game is already open (process {}) "
                         "but does not answer, and its window could not be brought to the "
                         "front\n".format(holder.pid))
        run(["wmctrl", "-i", "-c", dialog[0]])
        self.assertEqual(second.wait(10), 0)


class Recovery(unittest.TestCase):
    def setUp(self):
        require_sandbox()
        self.game_host = GameHostOnLoopback()  # answers, but every page load fails
        self.addCleanup(self.game_host.close)

    def test_a_checker_that_cannot_start_again_is_retried_and_never_ends_the_program(self):
        log = os.path.join(tempfile.mkdtemp(prefix="tk-starts-"), "starts")
        # The game's load fails, the checker is started again, and that start finds no thread.
        program = Program(env={"LD_PRELOAD": os.environ["TK_FAIL_CHECKER_THREAD"],
                               "TK_FAIL_CHECKER_STARTS": "2", "TK_CHECKER_STARTS_LOG": log})
        self.addCleanup(program.stop)

        def starts():
            if not os.path.exists(log):
                return []
            with open(log) as lines:
                return [line.split() for line in lines]
        self.assertTrue(wait_until(lambda: len(starts()) >= 3, 20), starts())
        (_, first, _), (_, second, failed_at), (_, third, retried_at) = starts()[:3]
        self.assertEqual((first, second, third), ("started", "failed", "started"))
        self.assertGreater(float(retried_at) - float(failed_at), 2.8)
        self.assertLess(float(retried_at) - float(failed_at), 4.0)
        self.assertIsNone(program.wait(0), "the program ended: " + program.stderr())
        # The retried checker probes again after its first wait.
        probes = lambda: [t for t, sent in self.game_host.service.connections
                          if not sent and t > float(retried_at)]
        self.assertTrue(wait_until(probes, 6), "the retried checker never probed")
        lines = program.stderr().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], r"^tarvik-korvo: page failed to load \(.+\); waiting for the "
                                   r"game host again$")
        self.assertEqual(lines[1], "tarvik-korvo: could not start the connectivity check again "
                                   "(Resource temporarily unavailable); trying again every 3 s")
        self.assertIsNone(program.wait(0))


if __name__ == "__main__":
    unittest.main()
