"""End to end: the shipped binary, unmodified, with its compiled-in game host, in an isolated
network where that host is a local HTTPS server. Driven only as a user and the desktop would
(network, mouse, window manager, environment, restarts); observed only from outside (server log,
packet capture, screen, X properties, files, exit status, standard error)."""

import os
import re
import shutil
import signal
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import (GAME_HOST, OTHER_SITE, USER_AGENT, Blackhole,  # noqa: E402
                         ConnectProxy, FakePortal, FakeSessionManager, GameServer, Network,
                         PlainSite, ProbeCapture, files_below, find_words, read_screen)
from harness import (ClosingService, Program, WindowManager, child_processes,  # noqa: E402
                     close_and_expect_clean_exit, require_sandbox, run, wait_until)

BEACON = "<script>addEventListener('pageshow', function(e) {{" \
         " fetch('/shown?page={}&persisted=' + e.persisted); }});</script>"
STYLE = "<style>body {background: #05030a; color: #fff; font: 40px sans-serif; margin: 40px}" \
        " a {display: block; margin: 28px 0; color: #fff}</style>"
GAME = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Test game</title>" + STYLE +
        "</head><body><h1>TEST GAME</h1>"
        "<a href='/target' target='_blank'>OPEN TARGET</a>"
        "<a href='/file.bin'>DOWNLOAD FILE</a>"
        "<a href='/second'>NEXT PAGE</a>"
        "<script>"
        "var d = Object.getOwnPropertyDescriptor(window, 'ipc') || {};"
        "var report = {ipc: typeof window.ipc, post: typeof (window.ipc && window.ipc.postMessage),"
        " writable: d.writable, configurable: d.configurable,"
        " storage: localStorage.getItem('progress')};"
        "localStorage.setItem('progress', 'level7');"
        "fetch('/report?' + new URLSearchParams(report));"
        "</script>" + BEACON.format("game") + "</body></html>")


def page(title, name):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'>" + STYLE + "</head><body><h1>" +
            title + "</h1>" + BEACON.format(name) + "</body></html>")


PAGES = {
    "/": ("text/html; charset=utf-8", GAME.encode(),
          {"Set-Cookie": "progress=level7; Max-Age=86400; Path=/; Secure"}),
    "/target": ("text/html; charset=utf-8", page("TARGET PAGE", "target").encode(), {}),
    "/second": ("text/html; charset=utf-8", page("SECOND PAGE", "second").encode(), {}),
    "/file.bin": ("application/octet-stream", b"PAYLOAD" * 4096,
                  {"Content-Disposition": "attachment; filename=file.bin"}),
    "/report": ("text/plain", b"ok", {}),
    "/shown": ("text/plain", b"ok", {}),
}

TEXTS = {
    "en_US.UTF-8": {"checking": "Connecting to the black hole", "title": "No internet",
                    "button": "Try again", "ocr": "eng"},
    "tr_TR.UTF-8": {"checking": "Kara deliğe bağlanılıyor", "title": "İnternet yok",
                    "button": "Tekrar dene", "ocr": "tur"},
}


class EndToEnd(unittest.TestCase):
    timings = {}
    counts = {}

    @classmethod
    def setUpClass(cls):
        require_sandbox()
        cls.network = Network()
        cls.wm = WindowManager()

    @classmethod
    def tearDownClass(cls):
        cls.wm.stop()
        for name, value in sorted(cls.timings.items()):
            print("timing: {}: {:.3f} s".format(name, value), file=sys.stderr)
        for name, value in sorted(cls.counts.items()):
            print("count: {}: {}".format(name, value), file=sys.stderr)

    def setUp(self):
        self.network.map_host()
        self.started = time.monotonic()

    def tearDown(self):
        self.timings["scenario " + self._testMethodName] = time.monotonic() - self.started

    # Helpers.

    def server(self, address="127.0.0.1", trusted=True):
        server = GameServer(self.network, address, PAGES, trusted)
        server.start()
        self.addCleanup(server.stop)
        return server

    def blackhole(self, address):
        hole = Blackhole(address)
        self.addCleanup(hole.close)
        return hole

    def start(self, **kwargs):
        program = Program(**kwargs)
        self.addCleanup(program.stop)
        return program

    def close_and_expect_clean_exit(self, program, limit=5):
        return close_and_expect_clean_exit(self, program, limit)

    def locate(self, window, *words, psm=None):
        place = wait_until(lambda: find_words(window, words, psm=psm), 10)
        self.assertTrue(place, "{} not on screen".format(words))
        return place

    def locate_in(self, window, words, language):
        place = wait_until(lambda: find_words(window, words, language), 10)
        self.assertTrue(place, "{} not on screen".format(words))
        return place

    @staticmethod
    def click(window, place, button=1):
        run(["xdotool", "mousemove", "--window", window, str(place[0]), str(place[1]),
             "click", str(button)])

    def assert_screen_shows(self, program, texts, language="eng", timeout=15, psm=None,
                            bar=False):
        window = program.window()
        seen = []

        def shows():
            seen.append(read_screen(window, language, psm, bar))
            return all(text in seen[-1] for text in texts)
        self.assertTrue(wait_until(shows, timeout, interval=0.2),
                        "screen never showed {}; last read: {}".format(texts, seen[-1:]))

    # Scenarios.

    def test_1_host_up_at_start_loads_the_game_first(self):
        self.network.map_host("127.0.0.1")
        server = self.server()
        program = self.start()
        games = server.wait_for("/", 20)
        self.assertTrue(games, "the game was never requested")
        first = server.requests[0]
        self.assertEqual((first.path, first.raw_query), ("/", "src=desktop"))
        self.assertEqual(first.headers.get("User-Agent"), USER_AGENT)
        self.timings["host up at start -> game requested"] = games[0].time - server.started
        self.assert_screen_shows(program, ["TEST GAME"])
        self.close_and_expect_clean_exit(program)

    def check_offline_then_online(self, locale):
        texts = TEXTS[locale]
        # Three silent addresses: the first check takes 3 x 3.5 s, long enough to read the screen.
        silent = ("127.0.0.2", "127.0.0.4", "127.0.0.5")
        holes = [self.blackhole(address) for address in silent]
        self.network.map_host(*silent)
        program = self.start(env={"LANG": locale})
        self.assert_screen_shows(program, [texts["checking"]], texts["ocr"], timeout=9)
        self.assert_screen_shows(program, [texts["title"], texts["button"]], texts["ocr"])

        # The host is down (refusing) when it comes up, right after a failed check: the game
        # must load by itself within the 3 s wait plus one check.
        probes = ProbeCapture()
        self.addCleanup(probes.stop)
        for hole in holes:
            hole.close()
        self.network.map_host("127.0.0.8")
        self.assertTrue(wait_until(lambda: "127.0.0.8" in probes.targets, 10))
        server = self.server("127.0.0.8")
        games = server.wait_for("/", 10)
        self.assertTrue(games, "the game was not loaded after the host came up")
        delay = games[0].time - server.started
        self.timings["host came up -> game requested ({})".format(locale)] = delay
        # The 3 s wait and one check, which a busy machine gives a second; a check missed shows
        # as the next one's, 6 s.
        self.assertLess(delay, 3.0 + 1.5)
        self.assert_screen_shows(program, ["TEST GAME"])
        self.close_and_expect_clean_exit(program)

    def test_2a_offline_page_then_game_in_english(self):
        self.check_offline_then_online("en_US.UTF-8")

    def test_2b_offline_page_then_game_in_turkish(self):
        self.check_offline_then_online("tr_TR.UTF-8")

    def test_3_try_again_starts_the_next_check_within_a_slice(self):
        self.network.map_host("127.0.0.3")  # nothing listens: every check fails at once
        probes = ProbeCapture()
        self.addCleanup(probes.stop)
        program = self.start()
        window = program.window()
        self.assert_screen_shows(program, ["Try again"])
        button = self.locate(window, "Try", "again")

        # Just after a check, well inside the 3 s wait.
        count = len(probes.times)
        self.assertTrue(wait_until(lambda: len(probes.times) > count, 5))
        previous = probes.times[-1]
        time.sleep(1.0)
        clicked = time.time()
        self.click(window, button)
        self.assertTrue(wait_until(lambda: probes.times[-1] > previous, 3))
        reaction = probes.times[-1] - clicked
        self.timings["Try again clicked -> next probe"] = reaction
        self.assertGreater(reaction, 0)
        self.assertLess(reaction, 1.0)  # a slice of 0.1 s; the fault waits the check's 3 s
        self.assertLess(probes.times[-1] - previous, 2.0, "the check was not early")
        self.close_and_expect_clean_exit(program)

    def test_4_progress_survives_a_restart(self):
        self.network.map_host("127.0.0.1")
        server = self.server()
        first = self.start()
        self.assertTrue(server.wait_for("/report", 20))
        self.assertEqual(server.requests_for("/report")[0].query.get("storage"), ["null"])
        time.sleep(0.5)
        self.close_and_expect_clean_exit(first)  # within a second of the page's writes

        second = self.start(home=first.home)
        reports = server.wait_for("/report", 20, count=2)
        self.assertEqual(len(reports), 2)
        self.assertEqual(reports[1].query.get("storage"), ["level7"])
        self.assertIn("progress=level7", server.requests_for("/")[1].headers.get("Cookie", ""))
        self.close_and_expect_clean_exit(second)

        data = second.data_directory
        self.assertEqual(data, os.path.join(first.home, ".local/share/tarvik-korvo"))
        self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)
        with open(os.path.join(data, "cookies"), "rb") as cookies:
            content = cookies.read()
        self.assertFalse(content.startswith(b"SQLite format"))
        self.assertIn(b"progress\tlevel7", content)

    def test_5_game_page_bridge_links_downloads_and_side_button(self):
        self.network.map_host("127.0.0.1")
        server = self.server()
        program = self.start()
        window = program.window()
        report = server.wait_for("/report", 20)[0].query
        self.assertEqual(report, {"ipc": ["object"], "post": ["function"], "writable": ["false"],
                                  "configurable": ["false"], "storage": ["null"]})
        self.assert_screen_shows(program, ["OPEN TARGET"])

        self.click(window, self.locate(window, "DOWNLOAD", "FILE"))
        self.assertTrue(server.wait_for("/file.bin", 10))
        time.sleep(1.0)
        self.assertEqual([f for f in files_below(program.home) if "file" in os.path.basename(f)],
                         [])

        self.click(window, self.locate(window, "OPEN", "TARGET"))
        self.assertTrue(server.wait_for("/target", 10), "target=_blank was not loaded")
        self.assert_screen_shows(program, ["TARGET PAGE"])
        windows = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(program.pid),
                       "--name", "."]).stdout.split()
        self.assertEqual(len(windows), 1, "a second window opened")

        shown = len(server.requests_for("/shown"))
        self.click(window, (400, 400), button=8)
        self.assert_screen_shows(program, ["TEST GAME"])
        last = server.wait_for("/shown", 10, count=shown + 1)[-1]
        self.assertEqual(last.query.get("page"), ["game"])
        self.close_and_expect_clean_exit(program)

    def test_6_closing_at_any_moment_and_the_fatal_path(self):
        # Mid-connect: the checker waits on a silent address when the window closes.
        self.blackhole("127.0.0.6")
        self.network.map_host("127.0.0.6")
        for _ in range(3):
            program = self.start()
            program.window()
            took = self.close_and_expect_clean_exit(program)
            self.assertLess(took, 3.0, "exit waited for the connection attempt")
        # Mid-wait: the check failed at once and the checker sleeps.
        self.network.map_host("127.0.0.7")
        for _ in range(3):
            program = self.start()
            self.assert_screen_shows(program, ["No internet"])
            self.close_and_expect_clean_exit(program)
        # No display at all.
        program = self.start(display=False)
        self.assertEqual(program.wait(10), -signal.SIGABRT)
        self.assertIn("Failed to initialize gtk backend!: Failed to initialize GTK",
                      program.stderr())

    def test_7_the_game_comes_back_after_web_process_crashes(self):
        self.network.map_host("127.0.0.1")
        server = self.server()
        program = self.start()
        window = program.window()
        crashed = "tarvik-korvo: web process crashed; "

        def kill_web_process(loaded):
            """Kills the web process once the game it shows has run its script; the time."""
            self.assertTrue(server.wait_for("/report", 20, count=loaded), "the game did not run")
            victims = child_processes(program.pid, "WebKitWebProcess")
            self.assertEqual(len(victims), 1)
            os.kill(victims[0], signal.SIGKILL)  # as the out-of-memory killer would
            return time.time()

        killed = kill_web_process(1)
        games = server.wait_for("/", 10, count=2)
        self.assertEqual(len(games), 2, "the game was not loaded again")
        self.assertEqual(games[1].raw_query, "src=desktop")
        self.timings["web process killed -> game requested again"] = games[1].time - killed
        reports = server.wait_for("/report", 10, count=2)
        self.assertEqual(len(reports), 2, "the game's script did not run again")
        self.timings["web process killed -> game running again (its script ran)"] = \
            reports[1].time - killed
        self.assert_screen_shows(program, ["TEST GAME"])
        self.timings["web process killed -> game on screen again"] = time.time() - killed
        self.assertEqual(program.stderr(), crashed + "loading the game again\n")

        # Two more within the minute are recovered the same way; the fourth shows the crashed
        # state, whose button brings the game back.
        for loaded in (2, 3, 4):
            kill_web_process(loaded)
        self.assert_screen_shows(program, ["Something went", "wrong", "Reload"], psm=11)
        self.assertEqual(len(server.requests_for("/")), 4, "the fourth crash still reloaded")
        self.assertEqual(program.stderr().splitlines(),
                         [crashed + "loading the game again"] * 3 +
                         [crashed + "stopped after 4 crashes in 60 s"])
        self.click(window, self.locate(window, "Reload", psm=11))
        self.assertTrue(server.wait_for("/", 10, count=5), "Reload did not load the game")
        self.assert_screen_shows(program, ["TEST GAME"])
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_8_a_host_that_answers_but_cannot_serve_the_game(self):
        """Port 443 accepts but the page cannot load (a captive portal, a load balancer without
        back end), then a certificate nobody trusts, then the real server."""
        self.network.map_host("127.0.0.1")
        closing = ClosingService("127.0.0.1")
        self.addCleanup(closing.close)
        program = self.start()
        self.assert_screen_shows(program, ["No internet", "Try again"], timeout=10)
        self.assertTrue(wait_until(lambda: len(closing.load_attempts()) >= 2, 10))
        closing.close()
        attempts = closing.load_attempts()
        gaps = [b - a for a, b in zip(attempts, attempts[1:])]
        self.assertTrue(all(gap > 2.9 for gap in gaps), "load attempts {} s apart".format(gaps))
        # One line for the whole series of failures, however long it lasts.
        failed_line = (r"^tarvik-korvo: page failed to load \(.+\); waiting for the game host "
                       r"again$")
        self.assertTrue(wait_until(lambda: program.stderr(), 5), "the failures were not reported")
        lines = program.stderr().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], failed_line)

        untrusted = self.server(trusted=False)
        # The web engine hangs up on the certificate with the server's hello unread (a reset);
        # the checker's probes close before any hello (an end of file).
        self.assertTrue(wait_until(lambda: any("reset" in e for e in untrusted.handshake_errors),
                                   10), "the untrusted certificate was not refused")
        self.assertEqual(untrusted.requests, [], "a TLS error was bypassed")
        self.assert_screen_shows(program, ["No internet", "Try again"])
        untrusted.stop()
        self.assertEqual(len(program.stderr().splitlines()), 1, program.stderr())

        server = self.server()
        games = server.wait_for("/", 3.0 + 3.5 + 2)
        self.assertTrue(games, "the game did not come back by itself")
        delay = games[0].time - server.started
        self.timings["server back -> game requested (after failed loads)"] = delay
        reports = server.wait_for("/report", 10)
        self.assertTrue(reports, "the game's script did not run")
        self.timings["server back -> game running (its script ran, after failed loads)"] = \
            reports[0].time - server.started
        self.assertLess(delay, 3.0 + 1.5)  # the wait and one check; one missed shows as 6 s
        self.assert_screen_shows(program, ["TEST GAME"])
        self.timings["server back -> game on screen (after failed loads)"] = \
            time.time() - server.started
        # And one line when the game is back, counting the failures it ended.
        lines = program.stderr().splitlines()
        self.assertEqual(len(lines), 2, lines)
        failures = int(re.match(r"^tarvik-korvo: the game loaded again after (\d+) failed page "
                                r"loads$", lines[1]).group(1))
        self.assertGreaterEqual(failures, len(attempts) + 1)
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_8b_a_server_down_or_a_broken_answer_never_stays_on_screen(self):
        """The host answers, but its front server says the back end is down, then the game's
        address comes as a download, then the connection drops mid-page; then the game is served."""
        self.network.map_host("127.0.0.1")
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8", page("SERVICE DOWN", "down").encode(), {}, 503)
        server = GameServer(self.network, "127.0.0.1", pages)
        server.start()
        self.addCleanup(server.stop)
        program = self.start()
        self.assertEqual(len(server.wait_for("/", 20, count=2)), 2, "the game was not asked again")
        self.assertEqual(server.requests_for("/shown"), [], "the error page was shown")
        self.assert_screen_shows(program, ["No internet", "Try again"])
        self.assertEqual(program.stderr(), "tarvik-korvo: page failed to load (the server answered "
                                           "503); waiting for the game host again\n")

        broken = {"a download": ("application/octet-stream", b"PAYLOAD",
                                 {"Content-Disposition": "attachment; filename=game.bin"}),
                  "the connection drops mid-page": (
                      "text/html; charset=utf-8",
                      ("<!DOCTYPE html><html><body><h1>HALF A PAGE</h1>" + " " * 4096).encode(),
                      {}, 200, 1000000)}
        for name, answer in broken.items():
            with self.subTest(name):
                asked = len(server.requests_for("/"))
                pages["/"] = answer
                self.assertTrue(server.wait_for("/", 10, count=asked + 2),
                                "the game was not asked for again after " + name)
                self.assert_screen_shows(program, ["No internet", "Try again"])
        self.assertEqual(len(program.stderr().splitlines()), 1, program.stderr())

        pages["/"] = PAGES["/"]
        served = time.time()
        # Within the checker's 3 s and the pace's next wait; the fault is never.
        self.assertTrue(server.wait_for("/report", 20), "the game did not come by itself")
        self.assert_screen_shows(program, ["TEST GAME"])
        self.timings["game served again -> game running (after a server error)"] = \
            server.requests_for("/report")[0].time - served
        lines = program.stderr().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[1], r"^tarvik-korvo: the game loaded again after \d+ failed page "
                                   r"loads$")
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_9_the_game_opens_as_soon_as_the_network_comes_back(self):
        # The sandbox's network has no default route: the system reports no network.
        self.network.map_host("127.0.0.3")  # nothing listens there: every check fails at once
        probes = ProbeCapture()
        self.addCleanup(probes.stop)
        program = self.start()
        self.assert_screen_shows(program, ["No internet"])
        # The network comes back just after a failed check, so that the next one is at least 2 s
        # away; a busy machine may see a check late, and then the next one is waited for.
        for _ in range(5):
            count = len(probes.times)
            self.assertTrue(wait_until(lambda: len(probes.times) > count, 5))
            time.sleep(0.3)
            if time.time() - probes.times[-1] < 0.8:
                break
        next_check = probes.times[-1] + 3.0
        server = self.server("127.0.0.3")
        run(["ip", "route", "add", "default", "dev", "lo"]).check_returncode()
        back = time.time()
        self.addCleanup(run, ["ip", "route", "del", "default"])
        games = server.wait_for("/", 5)
        self.assertTrue(games, "the game was not requested")
        delay = games[0].time - back
        self.timings["network back -> game requested"] = delay
        # About half-way to the next scheduled check, which the fault waits for.
        self.assertLess(delay, (next_check - back) / 2 + 0.3,
                        "the program waited for the next scheduled check")
        self.assert_screen_shows(program, ["TEST GAME"])
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_10_pages_follow_the_desktops_colour_scheme(self):
        portal = FakePortal(1)  # the desktop prefers dark
        self.addCleanup(portal.stop)
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8", SCHEME_REPORTER.encode(), {})
        pages["/scheme"] = ("text/plain", b"ok", {})
        self.network.map_host("127.0.0.1")
        server = GameServer(self.network, "127.0.0.1", pages)
        server.start()
        self.addCleanup(server.stop)
        program = self.start()
        reports = server.wait_for("/scheme", 20)
        self.assertTrue(reports, "the game never reported")
        self.assertEqual(reports[0].query.get("dark"), ["true"], "the preference read at start")
        self.assertTrue(portal.reads_by(program.pid), "the program never read the portal")
        # The desktop switches while the game runs.
        for count, value, dark in ((2, 2, "false"), (3, 1, "true")):
            portal.emit(value)
            reports = server.wait_for("/scheme", 10, count=count)
            self.assertEqual(len(reports), count, "the switch to {} was not followed".format(value))
            self.assertEqual(reports[-1].query.get("dark"), [dark])
        self.close_and_expect_clean_exit(program)

    def test_11_the_screen_stays_awake_while_the_player_plays_full_screen(self):
        session = FakeSessionManager()
        self.addCleanup(session.stop)
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8", FULL_SCREEN_GAME.encode(), {})
        server = GameServer(self.network, "127.0.0.1", pages)
        program = self.start()  # the game host is unknown: the built-in page
        window = program.window()
        self.assert_screen_shows(program, ["No internet"])

        def calls():
            # The session manager's; the web engine takes the screen saver's itself in the
            # page's own full screen.
            return [call[0] for call in session.by(program.pid)
                    if not call[0].startswith("ScreenSaver.")]

        def key(name):
            run(["xdotool", "windowactivate", "--sync", window, "key", name])

        def full_screen():
            return "_NET_WM_STATE_FULLSCREEN" in run(["xprop", "-id", window,
                                                      "_NET_WM_STATE"]).stdout

        # The built-in page keeps nothing awake, full screen or not; the game coming up there does.
        key("F11")
        self.assertTrue(wait_until(full_screen, 5))
        time.sleep(1.0)
        self.assertEqual(calls(), [])
        self.network.map_host("127.0.0.1")
        server.start()
        self.addCleanup(server.stop)
        self.assertTrue(wait_until(lambda: calls() == ["Inhibit"], 10), session.calls)
        inhibit = session.by(program.pid)[0]
        self.assertEqual(inhibit[2], 8, "not only idle")  # never suspend, logout or switching
        key("F11")
        self.assertTrue(wait_until(lambda: calls() == ["Inhibit", "Uninhibit"], 5), session.calls)
        self.assertEqual(session.by(program.pid)[1][1], inhibit[1])

        # The game's own full screen, left with Escape.
        self.click(window, (400, 400))
        self.assertTrue(wait_until(lambda: calls()[2:] == ["Inhibit"], 5), session.calls)
        key("Escape")
        self.assertTrue(wait_until(lambda: calls()[2:] == ["Inhibit", "Uninhibit"], 5),
                        session.calls)

        # Another window takes the focus, and gives it back; then the program ends.
        self.click(window, (400, 400))
        self.assertTrue(wait_until(lambda: calls()[4:] == ["Inhibit"], 5), session.calls)
        other = self.start()
        run(["xdotool", "windowactivate", "--sync", other.window()])
        self.assertTrue(wait_until(lambda: calls()[4:] == ["Inhibit", "Uninhibit"], 5),
                        session.calls)
        self.assertEqual([call for call in session.by(other.pid) if call[0] == "Inhibit"], [])
        run(["xdotool", "windowactivate", "--sync", window])
        self.assertTrue(wait_until(lambda: calls()[6:] == ["Inhibit"], 5), session.calls)
        # Let go as it ends; or, when it ends with the answer still on its way, the session
        # manager drops the inhibition of a program that left the bus.
        self.close_and_expect_clean_exit(program)
        self.assertTrue(wait_until(lambda: calls()[6:] in (["Inhibit", "Uninhibit"],
                                                           ["Inhibit", "Gone"]), 5), session.calls)
        self.close_and_expect_clean_exit(other)

    def test_11b_a_session_manager_that_never_answers_never_freezes_the_game(self):
        # Busy at login, or a broken extension: the request to keep the screen awake hangs.
        session = FakeSessionManager("--silent")
        self.addCleanup(session.stop)
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8", KEY_REPORTER.encode(), {})
        pages["/key"] = ("text/plain", b"ok", {})
        self.network.map_host("127.0.0.1")
        server = GameServer(self.network, "127.0.0.1", pages)
        server.start()
        self.addCleanup(server.stop)
        program = self.start()
        window = program.window()
        self.assertTrue(server.wait_for("/key", 20), "no game")  # it says it is there
        run(["xdotool", "windowactivate", "--sync", window, "key", "F11"])
        self.assertTrue(wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in run(
            ["xprop", "-id", window, "_NET_WM_STATE"]).stdout, 5), "not full screen")
        self.assertTrue(wait_until(lambda: [c for c in session.calls if c[0] == "Inhibit"], 5),
                        "the screen was not asked to stay awake")
        keys = "abcdefgh"
        for key in keys:
            run(["xdotool", "key", key])
        self.assertTrue(wait_until(lambda: len(server.requests_for("/key")) == 1 + len(keys), 5),
                        "keys lost: {}".format(server.requests_for("/key")))
        # In the order pressed (the requests may overtake each other on their way).
        reached = sorted(server.requests_for("/key")[1:], key=lambda r: int(r.query["n"][0]))
        self.assertEqual([r.query["key"][0] for r in reached], list(keys))
        # One line once the desktop has kept it waiting, and the game plays on.
        self.assertTrue(wait_until(lambda: program.stderr(), 10), "nothing said")
        self.assertEqual(program.stderr(), "tarvik-korvo: the desktop does not answer requests to "
                         "keep the screen awake; the screen may blank during play\n")
        run(["xdotool", "key", "F11"])
        self.assertTrue(wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in run(
            ["xprop", "-id", window, "_NET_WM_STATE"]).stdout, 5), "F11 did not leave")
        run(["xdotool", "key", "z"])
        self.assertTrue(wait_until(lambda: len(server.requests_for("/key")) == 2 + len(keys), 5))
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_11c_the_games_own_wake_lock_keeps_the_screen_awake_while_it_asks(self):
        session = FakeSessionManager()
        self.addCleanup(session.stop)
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8", WAKE_LOCK_GAME.encode(), {})
        pages["/lock"] = ("text/plain", b"ok", {})
        self.network.map_host("127.0.0.1")
        server = GameServer(self.network, "127.0.0.1", pages)
        server.start()
        self.addCleanup(server.stop)
        program = self.start()
        window = program.window()
        self.assertTrue(server.wait_for("/lock", 20), "no game")  # it says it is there

        def screen_saver():
            return [c[0] for c in session.calls if c[0].startswith("ScreenSaver.")]
        # Not full screen, no pad: only the game's own request keeps the screen on.
        self.click(window, (600, 500))
        self.assertTrue(wait_until(lambda: [r for r in server.requests_for("/lock")
                                            if r.query.get("state") == ["held"]], 5),
                        server.requests_for("/lock"))
        self.assertTrue(wait_until(lambda: screen_saver() == ["ScreenSaver.Inhibit"], 5),
                        session.calls)
        self.assertEqual([c for c in session.calls if c[0] == "Inhibit"], [])
        self.click(window, (600, 500))
        self.assertTrue(wait_until(lambda: screen_saver() == ["ScreenSaver.Inhibit",
                                                              "ScreenSaver.UnInhibit"], 5),
                        session.calls)
        self.close_and_expect_clean_exit(program)

    # After the game has loaded: the server's answers, the game's own loads, its links.

    def controlled_game(self, **answers):
        """The game, served with `answers` (path: page) besides, taking commands from the test
        (`commands.append("reload")`); each command is handed out once."""
        commands = []
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8", CONTROLLED_GAME.encode(), {})
        pages["/ctl"] = lambda request: ("text/plain",
                                         (commands.pop(0) if commands else "").encode(), {})
        pages.update(answers)
        server = GameServer(self.network, "127.0.0.1", pages)
        server.start()
        self.addCleanup(server.stop)
        return server, pages, commands

    def shown(self, server, name):
        return [r for r in server.requests_for("/shown") if r.query.get("page") == [name]]

    def test_12_a_server_error_after_the_game_loaded_never_stays(self):
        self.network.map_host("127.0.0.1")
        server, pages, commands = self.controlled_game(
            **{"/next": ("text/html; charset=utf-8", page("NEXT DOWN", "next").encode(), {}, 503)})
        program = self.start()
        self.assertTrue(wait_until(lambda: self.shown(server, "game"), 20), "no game")
        bad_gateway = ("text/html; charset=utf-8", page("BAD GATEWAY", "bad").encode(), {}, 502)
        # The back end fails while the game runs, and the game reloads itself; then it goes to its
        # own start address. Each time the built-in page, and the game once it is served again.
        game = pages["/"]
        for round, command in enumerate(("reload", "start"), start=2):
            with self.subTest(command):
                asked = len(server.requests_for("/"))
                # Only the next request is turned away, however long the screen takes to read.
                pages["/"] = (lambda request, turned=asked + 1:
                              bad_gateway if len(server.requests_for("/")) == turned else game)
                commands.append(command)
                self.assertTrue(server.wait_for("/", 10, count=asked + 1), "the game did not go")
                self.assert_screen_shows(program, ["No internet", "Try again"])
                self.assertTrue(wait_until(lambda: len(self.shown(server, "game")) == round, 15),
                                "the game did not come back by itself")
                self.assert_screen_shows(program, ["TEST GAME"])
        self.assertEqual(self.shown(server, "bad"), [], "the server's error page was shown")
        lines = program.stderr().splitlines()
        self.assertEqual(len(lines), 4, lines)
        for failed, loaded in (lines[0:2], lines[2:4]):
            self.assertEqual(failed, "tarvik-korvo: page failed to load (the server answered "
                                     "502); waiting for the game host again")
            self.assertRegex(loaded, r"^tarvik-korvo: the game loaded again after \d+ failed page "
                                     r"loads?$")
        # Another of its own pages answered 503: the game's server does not serve it now, so the
        # built-in page, and the game from its start address once served.
        asked = len(server.requests_for("/"))
        commands.append("next")
        self.assertTrue(server.wait_for("/next", 10), "the game did not navigate")
        self.assert_screen_shows(program, ["No internet", "Try again"])
        # The third answer within a minute of the game's last load: 12 s at the server's pace.
        self.assertTrue(wait_until(lambda: len(self.shown(server, "game")) == 4, 30),
                        "the game did not come back by itself")
        self.assertEqual(len(server.requests_for("/")), asked + 1)
        self.assert_screen_shows(program, ["TEST GAME"])
        self.assertEqual(self.shown(server, "next"), [])
        self.assertEqual(len(program.stderr().splitlines()), 6, program.stderr())
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_13_a_rate_limit_while_the_game_loads_is_waited_out(self):
        self.network.map_host("127.0.0.1")
        limited = ("text/html; charset=utf-8", page("TOO MANY REQUESTS", "limited").encode(),
                   {"Retry-After": "6"}, 429)
        server, pages, _ = self.controlled_game()
        game = pages["/"]
        # The first request is turned away, the next served: however long the screen takes to
        # read on a busy machine.
        pages["/"] = lambda request: limited if len(server.requests_for("/")) <= 1 else game
        program = self.start()
        self.assertTrue(server.wait_for("/", 20), "the game was never asked for")
        self.assert_screen_shows(program, ["No internet", "Try again"])
        self.assertTrue(wait_until(lambda: self.shown(server, "game"), 15), "the game never came")
        asked = server.requests_for("/")
        self.assertEqual(len(asked), 2, asked)
        self.assertGreaterEqual(asked[1].time - asked[0].time, 6.0 - 0.1, "Retry-After ignored")
        self.assertEqual(self.shown(server, "limited"), [], "the 429 page was shown")
        self.assert_screen_shows(program, ["TEST GAME"])
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_14_a_dead_link_asks_the_network_not_the_name(self):
        # A neighbour of the game's host that refuses, while the game's host answers.
        neighbour = "status." + GAME_HOST
        self.network.map_host("127.0.0.1", others={neighbour: "127.0.0.3"})
        server, pages, commands = self.controlled_game()
        program = self.start()
        self.assertTrue(wait_until(lambda: self.shown(server, "game"), 20), "no game")
        commands.append("go https://{}/".format(neighbour))
        self.assertTrue(wait_until(lambda: not commands, 5), "the game took no command")
        time.sleep(2.0)
        self.assert_screen_shows(program, ["TEST GAME"])
        self.assertEqual(len(server.requests_for("/")), 1, "the game was thrown away")
        self.assertEqual(program.stderr(), "")
        # The game's host is gone too: the same link brings the built-in page, then the game.
        commands.append("later https://{}/".format(neighbour))
        self.assertTrue(wait_until(lambda: not commands, 5), "the game took no command")
        server.stop()
        self.assert_screen_shows(program, ["No internet", "Try again"])
        server, _, _ = self.controlled_game()
        self.assertTrue(wait_until(lambda: self.shown(server, "game"), 15), "the game never came")
        self.assert_screen_shows(program, ["TEST GAME"])
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_15_an_outage_is_waited_out_at_a_pace_the_server_bears(self):
        self.network.map_host("127.0.0.1")
        down = ("text/html; charset=utf-8", page("SERVICE UNAVAILABLE", "down").encode(), {}, 503)
        server, pages, _ = self.controlled_game()
        pages["/"] = down
        program = self.start()
        self.assertTrue(server.wait_for("/", 20), "the game was never asked for")
        start = server.requests_for("/")[0].time
        time.sleep(13.0)
        loads = [r.time - start for r in server.requests_for("/")]
        gaps = [b - a for a, b in zip(loads, loads[1:])]
        self.counts["503 outage: loads of the game in its first 13 s"] = len(loads)
        # 3 s, then 6 s (less up to a fifth), each after the checker's 3 s; the next after 12 s.
        self.assertEqual(len(loads), 3, loads)
        self.assertGreater(gaps[1], gaps[0] * 1.4, gaps)
        # The player presses Try again every second: the game comes sooner, but never within 5 s.
        window = program.window()
        button = self.locate(window, "Try", "again")
        pressed = time.time()
        for _ in range(12):
            self.click(window, button)
            time.sleep(1.0)
        loads = [r.time for r in server.requests_for("/") if r.time > pressed]
        self.counts["503 outage: loads of the game in 12 s of Try again every second"] = len(loads)
        self.assertGreaterEqual(len(loads), 2, "the presses brought nothing forward")
        # 5 s apart, as the requests arrive (a few tenths either way).
        self.assertTrue(all(b - a > 4.5 for a, b in zip(loads, loads[1:])), loads)
        self.assertEqual(self.shown(server, "down"), [])
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_17_a_launcher_whose_game_is_turned_away_for_a_while_brings_it_by_itself(self):
        # The start address is a launcher that moves on to the game; the game's server answers
        # that page 503 for a while (its back end restarting), then serves it.
        self.network.map_host("127.0.0.1")
        down = ("text/html; charset=utf-8", page("SERVICE UNAVAILABLE", "down").encode(), {}, 503)
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8", LAUNCHER.encode(), {})
        pages["/play/"] = down
        server = GameServer(self.network, "127.0.0.1", pages)
        server.start()
        self.addCleanup(server.stop)
        program = self.start()
        self.assertTrue(server.wait_for("/play/", 20), "the launcher did not move on")
        self.assert_screen_shows(program, ["No internet", "Try again"])
        self.assertTrue(server.wait_for("/play/", 15, count=2), "the game was not asked again")
        pages["/play/"] = ("text/html; charset=utf-8", GAME.encode(), {})
        self.assertTrue(wait_until(lambda: self.shown(server, "game"), 30),
                        "the game never came by itself")
        self.assert_screen_shows(program, ["TEST GAME"])
        self.assertEqual(self.shown(server, "down"), [], "the server's error page was shown")
        # Each time from the start address, as the launcher would be started by a player.
        launches = len(server.requests_for("/"))
        plays = len(server.requests_for("/play/"))
        self.counts["launcher, game turned away: launches, game pages asked"] = (launches, plays)
        self.assertEqual(launches, plays, (launches, plays))
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_18_another_site_is_named_and_the_game_one_click_away(self):
        # The game opens a page of another site, over plain HTTP, as a new window (in place).
        self.network.map_host("127.0.0.1", others={"elsewhere.test": "127.0.0.3"})
        site = PlainSite("127.0.0.3", page("ELSEWHERE SIGN IN", "elsewhere"))
        self.addCleanup(site.stop)
        server, pages, _ = self.controlled_game()
        pages["/"] = ("text/html; charset=utf-8", CONTROLLED_GAME.replace(
            "<h1>TEST GAME</h1>", "<h1>TEST GAME</h1><a href='http://elsewhere.test/' "
            "target='_blank'>OTHER SITE</a>").encode(), {})
        for locale, back, not_secure, ocr in (("en_US.UTF-8", ["Back", "to", "the", "game"],
                                               ["Not", "secure"], "eng"),
                                              ("tr_TR.UTF-8", ["Oyuna", "dön"],
                                               ["Güvenli", "değil"], "tur")):
            with self.subTest(locale):
                shown = len(self.shown(server, "game"))
                program = self.start(env={"LANG": locale})
                window = program.window()
                self.assertTrue(wait_until(lambda: len(self.shown(server, "game")) > shown, 20))
                self.assert_screen_shows(program, ["TEST GAME"])
                self.assertNotIn(back[0], read_screen(window, ocr), "a bar over the game")
                self.click(window, self.locate(window, "OTHER", "SITE"))
                self.assert_screen_shows(program, ["elsewhere.test", " ".join(not_secure),
                                                   " ".join(back)], ocr)
                button = self.locate_in(window, back, ocr)
                self.click(window, button)
                self.assertTrue(wait_until(lambda: len(self.shown(server, "game")) > shown + 1,
                                           10), "the game did not come back")
                self.assert_screen_shows(program, ["TEST GAME"])
                self.assertNotIn(back[0], read_screen(window, ocr), "the bar stayed")
                self.close_and_expect_clean_exit(program)

    def slow_game_server(self):
        """The game's server on 127.0.0.1: it takes the connection at once and answers after 4 s."""
        pages = dict(PAGES)
        pages["/"] = lambda request: time.sleep(4) or (
            "text/html; charset=utf-8", GREEN_GAME.encode(), {})
        server = GameServer(self.network, "127.0.0.1", pages)
        server.start()
        self.addCleanup(server.stop)
        return server

    def frames_until_the_game(self, program):
        """Every grab of the window until the game's green is on it: (ms after the window showed,
        light share, whether the page's look shows, green share), and when the game came."""
        sampled = run([os.environ["TK_FRAME_SAMPLER"], str(program.pid), "20000", GREEN],
                      timeout=30)
        self.assertEqual(sampled.returncode, 0, "the game never reached the screen")
        frames = [(float(f[0]), float(f[1]), int(f[3]), float(f[4]))
                  for f in (line.split() for line in sampled.stdout.splitlines())]
        return frames, next(at for at, _, _, green in frames if green >= 0.1)

    def test_19_a_slow_server_leaves_the_pages_look_on_screen_until_the_game_is_there(self):
        home = tempfile.mkdtemp(prefix="tk-home-")
        self.addCleanup(shutil.rmtree, home, True)
        kept = os.path.join(home, ".local/share/tarvik-korvo/first-look.txt")
        # An earlier start kept the page's look (the host gone: the page stays on the screen).
        earlier = self.start(home=home)
        self.assertTrue(wait_until(lambda: os.path.exists(kept), 20), "no picture kept")
        self.close_and_expect_clean_exit(earlier)
        # The game's server takes the connection at once but answers after 4 s.
        self.network.map_host("127.0.0.1")
        server = self.slow_game_server()
        program = self.start(home=home)
        frames, game_at = self.frames_until_the_game(program)
        self.counts["slow server: the game's first frame, ms after the window showed"] = game_at
        self.assertGreater(game_at, 3500.0, "the server answered sooner than it was asked to")
        before = [f for f in frames if f[0] < game_at]
        self.assertLess(before[0][0], 1000.0)
        # From the first grab within the first second to the game's first frame: the page's look,
        # never a light frame. On a busy machine the engine may put one dark frame of the new
        # page (its background, before the game has painted) on the screen just before the game.
        self.assertEqual([f for f in before if 1000.0 <= f[0] < game_at - 250.0 and not f[2]], [])
        self.assertTrue(any(f[2] for f in before if f[0] < 1000.0), "no page in the first second")
        self.assertEqual([f for f in frames if f[1] > 0.0], [], "a light frame")
        self.assertEqual(len(server.requests_for("/")), 1)
        self.close_and_expect_clean_exit(program)

    # Where the game is: its whole site, its launcher, its sign-in pop-ups.

    def site(self, address, pages):
        server = GameServer(self.network, address, pages)
        server.start()
        self.addCleanup(server.stop)
        return server

    def assert_no_bar(self, window, what):
        self.assertNotIn("Back to the game", read_screen(window, bar=True), "a bar over " + what)

    def test_20_a_launcher_moving_on_to_its_play_host_is_the_game_even_while_turned_away(self):
        # The start address moves on by itself to https://play.<host>/, whose server answers 503
        # for a while; the game links to its status page on another host of its site, which is
        # down too.
        play, status = "play." + GAME_HOST, "status." + GAME_HOST
        self.network.map_host("127.0.0.1", others={play: "127.0.0.2", status: "127.0.0.4"})
        self.site("127.0.0.1", {"/": ("text/html; charset=utf-8", (
            LAUNCHER.replace("'/play/'", "'https://{}/'".format(play))).encode(), {})})
        asked = []
        game = CONTROLLED_GAME.replace("<h1>TEST GAME</h1>", "<h1>TEST GAME</h1><a href="
                                       "'https://{}/'>STATUS PAGE</a>".format(status))

        def play_page(request):
            asked.append(request)
            if len(asked) <= 2:
                return ("text/html; charset=utf-8", page("SERVICE UNAVAILABLE", "down").encode(),
                        {}, 503)
            return ("text/html; charset=utf-8", game.encode(), {})
        pages = dict(PAGES)
        pages["/"] = play_page
        pages["/ctl"] = ("text/plain", b"", {})
        game_server = self.site("127.0.0.2", pages)
        status_server = self.site("127.0.0.4", {"/": ("text/html; charset=utf-8", page(
            "STATUS DOWN", "status").encode(), {}, 503)})
        program = self.start()
        window = program.window()
        self.assertTrue(wait_until(lambda: asked, 20), "the launcher did not move on")
        self.assert_screen_shows(program, ["No internet", "Try again"])
        self.assertTrue(wait_until(lambda: self.shown(game_server, "game"), 30),
                        "the game never came by itself")
        self.assert_screen_shows(program, ["TEST GAME"])
        self.assert_no_bar(window, "the game on " + play)
        self.assertEqual(self.shown(game_server, "down"), [], "the server's error page was shown")

        # A link to its status page, answered 503: the game stays as it is, running.
        self.click(window, self.locate(window, "STATUS", "PAGE"))
        self.assertTrue(status_server.wait_for("/", 10), "the link was not followed")
        polls = len(game_server.requests_for("/ctl"))
        time.sleep(2)
        self.assertGreater(len(game_server.requests_for("/ctl")), polls + 2,
                           "the game's page no longer runs")
        screen = read_screen(window)
        self.assertIn("TEST GAME", screen)
        self.assertNotIn("STATUS DOWN", screen, "the neighbour's error page was shown")
        self.assertNotIn("No internet", screen)
        self.assertEqual(len(self.shown(game_server, "game")), 1, "the game was loaded again")
        program.close_window()
        self.assertEqual(program.wait(5), 0)

    def test_21_a_stray_percent_in_an_address_costs_neither_the_game_nor_another_site_a_name(self):
        self.network.map_host("127.0.0.1", others={"elsewhere.test": "127.0.0.3"})
        other = PlainSite("127.0.0.3", page("ELSEWHERE PAGE", "elsewhere"))
        self.addCleanup(other.stop)
        links = ("<a href='/promo.html?off=50%'>PROMO OFFER</a>"
                 "<a href='http://elsewhere.test/?off=50%'>OTHER SITE</a>")
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8",
                      GAME.replace("<h1>TEST GAME</h1>", "<h1>TEST GAME</h1>" + links).encode(), {})
        pages["/promo.html"] = ("text/html; charset=utf-8", (
            "<!DOCTYPE html><html><head>" + STYLE + "</head><body><h1>PROMO PAGE</h1>" + links +
            BEACON.format("promo") + "</body></html>").encode(), {})
        server = self.site("127.0.0.1", pages)
        program = self.start()
        window = program.window()
        self.assert_screen_shows(program, ["TEST GAME"])
        self.click(window, self.locate(window, "PROMO", "OFFER"))
        self.assertTrue(wait_until(lambda: self.shown(server, "promo"), 10))
        self.assertEqual(server.requests_for("/promo.html")[0].raw_query, "off=50%")
        self.assert_screen_shows(program, ["PROMO PAGE"])
        self.assert_no_bar(window, "the game's own page")
        self.click(window, self.locate(window, "OTHER", "SITE"))
        self.assert_screen_shows(program, ["elsewhere.test", "Not secure", "Back to the game"],
                                 bar=True)
        self.close_and_expect_clean_exit(program)

    def test_22_a_sign_in_pop_up_hands_the_game_its_token_and_closes(self):
        # The game opens the provider's page with window.open; the provider sends the player back
        # to the game's callback, which hands the token to its opener and closes itself.
        self.network.map_host("127.0.0.1", others={OTHER_SITE: "127.0.0.6"})
        origin = "https://" + GAME_HOST
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8", SIGN_IN_GAME.replace(
            "PROVIDER", "https://{}/auth".format(OTHER_SITE)).encode(), {})
        pages["/callback"] = ("text/html; charset=utf-8", (
            "<!DOCTYPE html><html><body><script>window.opener.postMessage({token: new"
            " URLSearchParams(location.search).get('token')}, '" + origin + "');"
            " window.close();</script></body></html>").encode(), {})
        game = self.site("127.0.0.1", pages)
        provider = self.site("127.0.0.6", {
            "/auth": ("text/html; charset=utf-8", PROVIDER_PAGE.replace(
                "CALLBACK", origin + "/callback?token=T0K3N").encode(), {}),
            "/got": ("text/plain", b"ok", {})})
        program = self.start()
        window = program.window()
        self.assert_screen_shows(program, ["TEST GAME"])
        loaded = wait_until(lambda: game.requests_for("/shown"), 10)
        self.assertTrue(loaded)
        page_id = loaded[0].query["id"]
        self.click(window, self.locate(window, "SIGN", "IN"))
        self.assertTrue(provider.wait_for("/auth", 10), "the pop-up never asked the provider")
        # Over the game, in its window, named, with a way to close it.
        self.assert_screen_shows(program, ["PROVIDER SIGN IN"])
        self.assert_screen_shows(program, [OTHER_SITE, "Back to the game"], bar=True)
        windows = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(program.pid),
                       "--name", "."]).stdout.split()
        self.assertEqual(len(windows), 1, "a second window opened")
        # The game talks to its pop-up.
        got = provider.wait_for("/got", 10)
        self.assertTrue(got, "the game's message never reached the pop-up")
        self.assertEqual(got[0].query.get("msg"), ["hello"])
        self.click(window, self.locate(window, "CONTINUE"))
        report = game.wait_for("/report", 15)
        self.assertTrue(report, "the game never got its token")
        self.assertEqual(report[0].query.get("token"), ["T0K3N"])
        self.assertEqual(report[0].query.get("id"), page_id, "the game's page was loaded again")
        self.assertEqual(report[0].query.get("closed"), ["true"])
        self.assert_screen_shows(program, ["TEST GAME", "SIGNED IN"])
        self.assert_no_bar(window, "the game once its pop-up closed")
        self.assertEqual(len(game.requests_for("/shown")), 1)
        self.close_and_expect_clean_exit(program)

    def test_23_another_sites_full_screen_names_it_for_its_first_seconds(self):
        self.network.map_host("127.0.0.1", others={OTHER_SITE: "127.0.0.6"})
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8", GAME.replace(
            "<h1>TEST GAME</h1>", "<h1>TEST GAME</h1><a href='https://{}/video'>VIDEO SITE</a>"
            .format(OTHER_SITE)).encode(), {})
        self.site("127.0.0.1", pages)
        self.site("127.0.0.6", {"/video": ("text/html; charset=utf-8", FULL_SCREEN_GAME.replace(
            "FULL SCREEN GAME", "LOOK ALIKE VIDEO").encode(), {})})
        program = self.start()
        window = program.window()
        self.assert_screen_shows(program, ["TEST GAME"])
        self.click(window, self.locate(window, "VIDEO", "SITE"))
        self.assert_screen_shows(program, ["LOOK ALIKE VIDEO"])
        self.assert_screen_shows(program, [OTHER_SITE, "Back to the game"], bar=True)
        self.click(window, (600, 500))
        self.assertTrue(wait_until(lambda: "FULLSCREEN" in run(
            ["xprop", "-id", window, "_NET_WM_STATE"]).stdout, 10), "no full screen")
        entered = time.monotonic()
        self.assert_screen_shows(program, [OTHER_SITE, "Press Esc to leave full screen"],
                                 timeout=3)
        self.assertNotIn("Back to the game", read_screen(window, bar=True),
                         "the bar over its full screen")
        time.sleep(max(0.0, entered + 5.0 - time.monotonic()))
        self.assertNotIn("Press Esc", read_screen(window), "the notice stays")
        run(["xdotool", "windowfocus", "--sync", window, "key", "Escape"])
        self.assertTrue(wait_until(lambda: "FULLSCREEN" not in run(
            ["xprop", "-id", window, "_NET_WM_STATE"]).stdout, 10), "Escape did not leave")
        self.assert_screen_shows(program, [OTHER_SITE, "Back to the game"], bar=True)
        self.close_and_expect_clean_exit(program)

    def test_19b_at_the_very_first_start_too_the_pages_look_shows_until_the_slow_game(self):
        # A new player: nothing kept, and the game's server takes the connection at once but
        # answers after 4 s.
        self.network.map_host("127.0.0.1")
        server = self.slow_game_server()
        program = self.start()
        frames, game_at = self.frames_until_the_game(program)
        self.counts["first start, slow server: the game's first frame, ms after the window "
                    "showed"] = game_at
        self.assertGreater(game_at, 3500.0, "the server answered sooner than it was asked to")
        before = [f for f in frames if f[0] < game_at]
        self.assertLess(before[0][0], 1000.0)
        # From the first second to the game's first frame, every grab the page's look (as in test
        # 19, one dark frame of the new page may come just before the game).
        self.assertEqual([f for f in before if 1000.0 <= f[0] < game_at - 250.0 and not f[2]], [])
        self.assertEqual([f for f in frames if f[1] > 0.0], [], "a light frame")
        self.assertEqual(len(server.requests_for("/")), 1)
        # Its picture is kept for the next start meanwhile.
        kept = os.path.join(program.data_directory, "first-look.txt")
        self.assertTrue(os.path.exists(kept), "no picture kept")
        self.close_and_expect_clean_exit(program)

    # Players' networks.

    def test_16_behind_a_proxy_the_game_loads(self):
        # The game's host has no route from here; only the proxy the environment names reaches it.
        self.network.map_host("192.0.2.77")
        server = self.server()
        proxy = ConnectProxy("127.0.0.5")
        self.addCleanup(proxy.close)
        # The game's address is https: that proxy alone is what the program must look up.
        program = self.start(env={"https_proxy": "http://127.0.0.5:3128"})
        self.assertTrue(server.wait_for("/", 20), "the game was never requested")
        self.assert_screen_shows(program, ["TEST GAME"])
        target = "CONNECT {}:443 ".format(GAME_HOST)
        tunnels = [line for line in proxy.requests if line.startswith(target)]
        # The checker's own, then the web engine's.
        self.assertGreaterEqual(len(tunnels), 2, proxy.requests)
        self.close_and_expect_clean_exit(program)


    def test_16b_a_proxy_that_asks_for_a_password_lets_the_player_sign_in(self):
        # The network is there, behind a proxy that wants a password: the game is asked for, and
        # the web engine's own sign-in comes over the page, as in a browser.
        self.network.map_host("192.0.2.77")
        server = self.server()
        proxy = ConnectProxy("127.0.0.5", password=("player", "s3cret"))
        self.addCleanup(proxy.close)
        # The game's address is https: that proxy alone is what the program must look up.
        program = self.start(env={"https_proxy": "http://127.0.0.5:3128"})
        window = program.window()
        self.assert_screen_shows(program, ["Authentication", "127.0.0.5:3128", "Authenticate"])
        run(["xdotool", "windowactivate", "--sync", window])
        run(["xdotool", "type", "--delay", "50", "player"])
        run(["xdotool", "key", "Tab"])
        run(["xdotool", "type", "--delay", "50", "s3cret"])
        run(["xdotool", "key", "Return"])
        self.assertTrue(server.wait_for("/", 20), "the game was never requested")
        self.assert_screen_shows(program, ["TEST GAME"])
        signed = [line for line in proxy.requests if line.startswith("CONNECT " + GAME_HOST)]
        self.assertGreaterEqual(len(signed), 2, proxy.requests)
        self.close_and_expect_clean_exit(program)


    def test_16c_a_proxys_sign_in_cancelled_by_a_navigations_start_comes_back(self):
        # The engine cancels a sign-in still up when a navigation starts (the game loaded again
        # after its page's process died, here; on a busy machine the game's own load, whose
        # challenge came before its start), and the network library keeps that cancelled sign-in
        # for its session: without a new session the proxy's refusal is all any later load gets.
        self.network.map_host("192.0.2.77")
        server = self.server()
        proxy = ConnectProxy("127.0.0.5", password=("player", "s3cret"))
        self.addCleanup(proxy.close)
        program = self.start(env={"https_proxy": "http://127.0.0.5:3128"})
        window = program.window()
        self.assert_screen_shows(program, ["Authentication", "127.0.0.5:3128"])
        networks = child_processes(program.pid, "WebKitNetworkProcess")
        for page_process in child_processes(program.pid, "WebKitWebProcess"):
            os.kill(page_process, signal.SIGKILL)
        # Gone with the game's next load, and asked for again by that load in a new network
        # session (the old sign-in stays on the screen until then): the network is there all
        # along, and no load of the game failed.
        self.assertTrue(wait_until(lambda: any(
            network not in networks
            for network in child_processes(program.pid, "WebKitNetworkProcess")), 20),
            "the network process was not started again")
        self.assert_screen_shows(program, ["Authentication", "127.0.0.5:3128"], timeout=30)
        self.assertEqual(program.stderr(), "tarvik-korvo: web process crashed; loading the game again\n")
        run(["xdotool", "windowactivate", "--sync", window])
        run(["xdotool", "type", "--delay", "50", "player"])
        run(["xdotool", "key", "Tab"])
        run(["xdotool", "type", "--delay", "50", "s3cret"])
        run(["xdotool", "key", "Return"])
        self.assertTrue(server.wait_for("/", 20), "the game was never requested")
        self.assert_screen_shows(program, ["TEST GAME"])

    def test_16d_the_sign_in_comes_over_the_pages_look_too(self):
        # An earlier start kept the page's look (the host unknown then): this one shows it from its
        # first frame, and the proxy's sign-in must still come over it, with nothing drawn on it.
        home = tempfile.mkdtemp(prefix="tk-home-")
        self.addCleanup(shutil.rmtree, home, True)
        earlier = self.start(home=home)
        kept = os.path.join(earlier.data_directory, "first-look.txt")
        self.assertTrue(wait_until(lambda: os.path.exists(kept), 20), "no picture kept")
        self.close_and_expect_clean_exit(earlier)
        self.network.map_host("192.0.2.77")
        self.server()
        proxy = ConnectProxy("127.0.0.5", password=("player", "s3cret"))
        self.addCleanup(proxy.close)
        program = self.start(home=home, env={"https_proxy": "http://127.0.0.5:3128"})
        self.assert_screen_shows(program, ["Authentication", "127.0.0.5:3128", "Authenticate"])
        self.close_and_expect_clean_exit(program)


# The test game, taking a command from the test every quarter of a second: reload, go to its own
# start address, go to /next, go to an address now ("go ADDRESS") or in 1.5 s ("later ADDRESS").
CONTROLLED_GAME = GAME.replace("</body>", "<script>setInterval(function() {"
                               " fetch('/ctl').then(function(r) { return r.text(); })"
                               ".then(function(c) { var a = c.split(' ');"
                               " if (a[0] == 'reload') location.reload();"
                               " if (a[0] == 'start') location.href = '/?src=desktop';"
                               " if (a[0] == 'next') location.href = '/next';"
                               " if (a[0] == 'go') location.href = a[1];"
                               " if (a[0] == 'later') setTimeout(function() {"
                               " location.href = a[1]; }, 1500); }); }, 250);</script></body>")

# A game with a sign-in: a click opens the provider's page as a pop-up; it greets it once it is
# ready, and reports the token it hands back (and whether the pop-up has closed by then).
SIGN_IN_GAME = ("<!DOCTYPE html><html><head><meta charset='utf-8'>" + STYLE + "</head><body>"
                "<h1 id='title'>TEST GAME</h1><a href='#' id='signin' style='text-decoration: none'>SIGN IN</a><script>"
                "var id = Math.random(), popup = null; fetch('/shown?page=game&id=' + id);"
                "document.getElementById('signin').addEventListener('click', function(e) {"
                " e.preventDefault(); popup = window.open('PROVIDER', 'signin',"
                " 'width=480,height=640'); });"
                "addEventListener('message', function(e) {"
                " if (e.data == 'ready') { popup.postMessage('hello', '*'); return; }"
                " if (!e.data || !e.data.token) return;"
                " document.getElementById('title').textContent = 'TEST GAME SIGNED IN';"
                " setTimeout(function() { fetch('/report?' + new URLSearchParams({token:"
                " e.data.token, id: id, closed: popup.closed})); }, 1000); });"
                "</script></body></html>")

# The provider's sign-in: tells its opener it is ready, reports what the opener says, and sends
# the player on to the game's callback on a click.
PROVIDER_PAGE = ("<!DOCTYPE html><html><head><meta charset='utf-8'>" + STYLE + "</head><body>"
                 "<h1>PROVIDER SIGN IN</h1><a href='CALLBACK'>CONTINUE</a><script>"
                 "addEventListener('message', function(e) {"
                 " fetch('/got?msg=' + encodeURIComponent(e.data)); });"
                 "window.opener.postMessage('ready', '*');</script></body></html>")

# A game whose colour the frame sampler looks for.
GREEN = "00C853"
GREEN_GAME = ("<!DOCTYPE html><html><head><style>html, body {margin: 0; height: 100%;"
              " background: #" + GREEN + "}</style></head><body></body></html>")

# A game's start address that moves on to the game itself, as many do.
LAUNCHER = ("<!DOCTYPE html><html><head><meta charset='utf-8'>" + STYLE + "</head><body>"
            "<h1>LOADING...</h1><script>setTimeout(function() { location.replace('/play/'); },"
            " 300);</script></body></html>")

# Reports that it is there, then every key that reaches it.
KEY_REPORTER = ("<!DOCTYPE html><html><head>" + STYLE + "</head><body><h1>KEYS</h1><script>"
                "var n = 0; fetch('/key?n=0&key=ready');"
                "addEventListener('keydown', function(e) {"
                " fetch('/key?n=' + (++n) + '&key=' + e.key); });"
                "</script></body></html>")

# A game that holds the screen awake (the web's Screen Wake Lock) from a click to the next.
WAKE_LOCK_GAME = ("<!DOCTYPE html><html><head>" + STYLE + "</head><body style='height: 100vh'>"
                  "<h1>WAKE LOCK GAME</h1><script>"
                  "var lock = null; fetch('/lock?state=ready');"
                  "addEventListener('click', function() {"
                  " if (lock) { lock.release().then(function() { lock = null;"
                  "  fetch('/lock?state=released'); }); return; }"
                  " navigator.wakeLock.request('screen').then(function(l) { lock = l;"
                  "  fetch('/lock?state=held'); }, function(e) {"
                  "  fetch('/lock?state=' + encodeURIComponent(e.name)); }); });"
                  "</script></body></html>")

# A game that asks for its own full screen when clicked.
FULL_SCREEN_GAME = ("<!DOCTYPE html><html><head>" + STYLE + "</head><body style='height: 100vh'>"
                    "<h1>FULL SCREEN GAME</h1><script>"
                    "addEventListener('click', function() {"
                    " document.documentElement.requestFullscreen(); });"
                    "</script></body></html>")

# Reports the page's prefers-color-scheme at load and at every change.
SCHEME_REPORTER = ("<!DOCTYPE html><html><body><script>"
                   "var dark = matchMedia('(prefers-color-scheme: dark)');"
                   "fetch('/scheme?dark=' + dark.matches);"
                   "dark.addEventListener('change', function(e) {"
                   " fetch('/scheme?dark=' + e.matches); });"
                   "</script></body></html>")


if __name__ == "__main__":
    unittest.main()
