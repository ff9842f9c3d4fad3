"""Playing with a gamepad: the shipped binary, a virtual pad (no hardware), a real web view in a
focused window, the game served over HTTPS in an isolated network, and a stand-in session
manager."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from e2e_support import (OTHER_SITE, FakeSessionManager, GameServer, Network,  # noqa: E402
                         ProbeCapture)
from harness import (Program, VirtualPad, WindowManager, child_processes,  # noqa: E402
                     close_and_expect_clean_exit, require_sandbox, run, wait_until)

# Reports each button of each pad as it goes down (from the page's own polling, every frame), and
# each pad that appears.
PAD_GAME = b"""<!DOCTYPE html><html><body style='background: #123'><h1>PAD GAME</h1><script>
var down = {};
addEventListener('gamepadconnected', function(e) {
  fetch('/pad?connected=' + e.gamepad.index + '&mapping=' + e.gamepad.mapping);
});
(function poll() {
  for (var pad of navigator.getGamepads()) {
    if (!pad) continue;
    pad.buttons.forEach(function(button, i) {
      var key = pad.index + ':' + i;
      if (button.pressed && !down[key]) fetch('/pad?button=' + i);
      down[key] = button.pressed;
    });
  }
  requestAnimationFrame(poll);
})();
</script></body></html>"""

PAGES = {"/": ("text/html; charset=utf-8", PAD_GAME, {}), "/pad": ("text/plain", b"ok", {})}

# The pad game: a click opens a pop-up (which closes when told); a command takes it to another
# site.
COMMANDED = PAD_GAME.replace(b"</script>", b"""addEventListener('click', function() {
  window.open('/popup'); });
setInterval(function() {
  fetch('/ctl').then(function(r) { return r.text(); }).then(function(c) {
    if (c.startsWith('go ')) location.href = c.slice(3);
  });
}, 200);
</script>""")
POPUP = b"""<!DOCTYPE html><html><body><h1>POP-UP</h1><script>fetch('/popup-shown');
setInterval(function() {
  fetch('/popup-ctl').then(function(r) { return r.text(); }).then(function(c) {
    if (c == 'close') window.close();
  });
}, 200);
</script></body></html>"""
# Another site that takes its own full screen on a click.
FULL_SCREEN_SITE = b"""<!DOCTYPE html><html><body style='height: 100vh; background: #123'>
<h1>VIDEO</h1><script>addEventListener('click', function() {
  document.documentElement.requestFullscreen(); });</script></body></html>"""
SOUTH, START = "0", "9"  # the standard mapping's indices for A and Start
MOVED_CLOCK = os.environ.get("TK_MOVED_CLOCK", "")  # tests/support/moved_clock.c


class Gamepad(unittest.TestCase):
    def setUp(self):
        require_sandbox()
        self.network = Network()
        self.addCleanup(self.network.close)
        self.wm = WindowManager()  # the window has the focus, as on a desktop
        self.addCleanup(self.wm.stop)
        self.session = FakeSessionManager()
        self.addCleanup(self.session.stop)

    def start(self, pad, env=None, server=True):
        """The program with the pad's bed; the game served unless `server` is False."""
        if server:
            self.network.map_host("127.0.0.1")
            self.server = GameServer(self.network, "127.0.0.1", PAGES)
            self.server.start()
            self.addCleanup(self.server.stop)
        program = Program(env=dict(pad.environment(), **(env or {})))
        # Cleanups run last first: the program ends before the bed (a reader of a pad whose bed is
        # gone dies of SIGPIPE).
        self.addCleanup(pad.stop)
        self.addCleanup(program.stop)
        self.window = program.window()
        run(["xdotool", "windowactivate", "--sync", self.window])
        return program

    def presses(self, button):
        return [r for r in self.server.requests_for("/pad") if r.query.get("button") == [button]]

    def tap_until_seen(self, pad, button, name, count):
        """Taps until the game has seen `count` presses of `button` (the page sees a pad only from
        its first press on, so the first may go unseen)."""
        for _ in range(5):
            pad.send("tap " + name)
            if wait_until(lambda: len(self.presses(button)) >= count, 2):
                return True
        return False

    def other_window(self):
        """Another window on the desktop, which the player can turn to; its X id."""
        other = subprocess.Popen(["xmessage", "-title", "another window", "another window"],
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.terminate)
        found = wait_until(lambda: run(["xdotool", "search", "--onlyvisible", "--name",
                                        "^another window$"]).stdout.split(), 10)
        self.assertTrue(found, "no other window")
        return found[0]

    def activate(self, window):
        run(["xdotool", "windowactivate", "--sync", window])
        time.sleep(0.3)

    def inhibitions(self, program):
        return [call for call in self.session.by(program.pid) if call[0] in ("Inhibit",
                                                                             "Uninhibit")]

    def start_on_a_moved_clock(self, name):
        """The program with a pad and the game, on a clock `move_clock` moves on by hand
        (tests/support/moved_clock.c): five minutes pass in a moment. The pad, the program and the
        clock's file."""
        clock = os.path.join(os.environ.get("TMPDIR", "/tmp"), name)
        self.set_clock(clock, "+0")
        pad = VirtualPad()
        preload = pad.environment()["LD_PRELOAD"] + " " + MOVED_CLOCK
        program = self.start(pad, env={"LD_PRELOAD": preload, "TK_CLOCK_FILE": clock})
        self.assertTrue(self.server.wait_for("/", 20), "the game did not load")
        self.clock_pad, self.clock_program = pad, program
        return pad, program, clock

    @staticmethod
    def set_clock(clock, offset):
        """Writes the clock's file in one step: the program never reads it half written."""
        with open(clock + ".new", "w") as out:
            out.write(offset + "\n")
        os.replace(clock + ".new", clock)

    def move_clock(self, clock, offset, until=None):
        """Moves the program's clock to `offset`; waits until `until` holds, or, when nothing is
        to change, long enough for the program to have seen the new time (it reads the clock's
        file once a second). A main loop with nothing to do sleeps in poll() for the real
        length of its next timer, whatever the clock says; a stick wobbling at rest (not play)
        wakes it so that it looks at the clock."""
        self.set_clock(clock, offset)
        deadline = time.monotonic() + (2.5 if until is None else 10)
        wobble = 0
        while time.monotonic() < deadline:
            wobble = 1000 - wobble
            self.clock_pad.send("axis rx {}".format(wobble))
            time.sleep(0.25)
            if until is not None and until():
                break
        self.clock_pad.send("axis rx 0")
        if until is not None:
            self.assertTrue(until(), "nothing changed at {}: {}".format(
                offset, self.inhibitions(self.clock_program)))

    def press_after_a_check(self, pad, probes):
        """A pressed 0.3 s after a check of the checker's (the next is 2.7 s away); how long
        after the press the next check came."""
        count = len(probes.times)
        self.assertTrue(wait_until(lambda: len(probes.times) > count, 5))
        time.sleep(0.3)
        pressed = time.time()
        pad.send("tap south")
        self.assertTrue(wait_until(lambda: [t for t in probes.times if t > pressed], 5))
        return min(t for t in probes.times if t > pressed) - pressed

    def test_the_game_sees_a_press_and_again_after_a_crash_recovery(self):
        pad = VirtualPad()
        program = self.start(pad)
        self.assertTrue(self.server.wait_for("/", 20), "the game did not load")
        self.assertTrue(self.tap_until_seen(pad, SOUTH, "south", 1), "the game never saw A")
        connected = self.server.requests_for("/pad")[0].query
        self.assertEqual(connected.get("mapping"), ["standard"])
        self.assertTrue(self.tap_until_seen(pad, START, "start", 1), "the game never saw Start")

        victims = child_processes(program.pid, "WebKitWebProcess")
        self.assertEqual(len(victims), 1)
        os.kill(victims[0], signal.SIGKILL)  # as the out-of-memory killer would
        self.assertEqual(len(self.server.wait_for("/", 10, count=2)), 2, "no recovery")
        self.assertTrue(self.tap_until_seen(pad, SOUTH, "south", 2),
                        "the game did not see the pad after the recovery")
        self.assertEqual(program.stderr(), "tarvik-korvo: web process crashed; loading the game "
                                           "again\n")
        program.close_window()
        self.assertEqual(program.wait(10), 0)

    def test_a_pad_plugged_in_while_the_program_runs_works_like_one_there_at_start(self):
        pad = VirtualPad(plugged=False)
        program = self.start(pad)
        self.assertTrue(self.server.wait_for("/", 20), "the game did not load")
        time.sleep(1.0)
        pad.send("plug")
        self.assertTrue(self.tap_until_seen(pad, SOUTH, "south", 1), "the game never saw the pad")
        # The program's own watch has it too: the pad keeps the screen awake. Its watch may open
        # the new pad a moment after the web engine's, after the press the game saw: the player
        # presses on.
        held = False
        for _ in range(5):
            pad.send("tap south")
            held = wait_until(lambda: self.inhibitions(program), 1)
            if held:
                break
        self.assertTrue(held, "no inhibition")
        self.assertEqual(self.inhibitions(program)[0][0], "Inhibit")
        self.assertEqual(self.inhibitions(program)[0][4], "Playing with a gamepad")
        close_and_expect_clean_exit(self, program)

    def test_try_again_and_reload_on_the_built_in_page_by_pad(self):
        pad = VirtualPad()
        probes = ProbeCapture()
        self.addCleanup(probes.stop)
        self.network.map_host("127.0.0.3")  # nothing listens: "No internet"
        program = self.start(pad, env={"G_MESSAGES_DEBUG": "tarvik-korvo"}, server=False)
        self.assertTrue(wait_until(lambda: len(probes.times) >= 2, 10), "the checker did not run")
        self.assertLess(self.press_after_a_check(pad, probes), 1.0,
                        "A did not do what Try again does")

        # Four crashes: "Something went wrong"; Start does what its Reload does.
        self.network.map_host("127.0.0.1")
        self.server = GameServer(self.network, "127.0.0.1", PAGES)
        self.server.start()
        self.addCleanup(self.server.stop)
        for loaded in (1, 2, 3, 4):
            self.assertEqual(len(self.server.wait_for("/", 15, count=loaded)), loaded)
            victims = wait_until(lambda: child_processes(program.pid, "WebKitWebProcess"), 5)
            os.kill(victims[0], signal.SIGKILL)
        # The player presses once the page is there: a press before is meant for the game.
        self.assertTrue(wait_until(lambda: re.search(
            r"shows the built-in page: crashed/en.*\n(.*\n)*.*built-in page loaded: crashed -> "
            r"crashed", program.stderr()), 10), "no crashed page")
        self.assertEqual(len(self.server.requests_for("/")), 4)
        pad.send("tap start")
        self.assertEqual(len(self.server.wait_for("/", 10, count=5)), 5, "Start did not reload")

    def test_full_screen_keeps_the_screen_awake_until_five_minutes_after_the_last_input(self):
        _, program, clock = self.start_on_a_moved_clock("tk-input-clock")
        run(["xdotool", "windowactivate", "--sync", self.window, "key", "F11"])
        self.assertTrue(wait_until(lambda: self.inhibitions(program), 5), "not held in full screen")
        self.assertEqual(self.inhibitions(program)[0][4], "Playing in full screen")
        # Nobody touches anything: held for five minutes, then let go.
        self.move_clock(clock, "+240")
        self.assertEqual(len(self.inhibitions(program)), 1, self.inhibitions(program))
        self.move_clock(clock, "+305", lambda: len(self.inhibitions(program)) == 2)
        self.assertEqual([c[0] for c in self.inhibitions(program)], ["Inhibit", "Uninhibit"])
        # A key brings it back, for five minutes from that key.
        run(["xdotool", "windowactivate", "--sync", self.window, "key", "shift"])
        self.assertTrue(wait_until(lambda: len(self.inhibitions(program)) == 3, 5), "not on a key")
        self.move_clock(clock, "+540")
        self.assertEqual(len(self.inhibitions(program)), 3, self.inhibitions(program))
        # The pointer moving in the window counts too, and moves the end of the hold.
        run(["xdotool", "mousemove", "--window", self.window, "200", "200", "mousemove",
             "--window", self.window, "300", "250"])
        self.move_clock(clock, "+700")
        self.assertEqual(len(self.inhibitions(program)), 3, "the pointer did not count")
        self.move_clock(clock, "+850", lambda: len(self.inhibitions(program)) == 4)
        self.assertEqual([c[0] for c in self.inhibitions(program)],
                         ["Inhibit", "Uninhibit", "Inhibit", "Uninhibit"])
        # A click brings it back; the scroll wheel moves its end.
        run(["xdotool", "mousemove", "--window", self.window, "600", "600", "click", "1"])
        self.assertTrue(wait_until(lambda: len(self.inhibitions(program)) == 5, 5),
                        "not on a click")
        self.move_clock(clock, "+1100")
        self.assertEqual(len(self.inhibitions(program)), 5, self.inhibitions(program))
        run(["xdotool", "mousemove", "--window", self.window, "600", "600", "click", "5"])
        self.move_clock(clock, "+1300")
        self.assertEqual(len(self.inhibitions(program)), 5, "the wheel did not count")
        self.move_clock(clock, "+1450", lambda: len(self.inhibitions(program)) == 6)
        self.assertEqual(self.inhibitions(program)[-1][0], "Uninhibit")
        close_and_expect_clean_exit(self, program)

    def test_every_part_of_a_pad_keeps_the_screen_awake_but_a_stick_at_rest(self):
        pad, program, clock = self.start_on_a_moved_clock("tk-parts-clock")
        time.sleep(1.0)
        # A stick that drifts off its centre at rest (30% of its travel) is not play.
        pad.send("axis x 9830")
        time.sleep(2.0)
        self.assertEqual(self.inhibitions(program), [], "a resting stick keeps the screen on")
        pad.send("axis x 0")
        # B, a shoulder button, a stick pushed, the hat: each is play, held five minutes.
        later = 0
        for name, commands in (("B", ["tap east"]), ("a shoulder button", ["tap tl"]),
                               ("the left stick pushed", ["axis x 20000", "axis x 0"]),
                               ("the right stick pushed", ["axis ry -20000", "axis ry 0"]),
                               ("the hat", ["axis hat0x 1", "axis hat0x 0"])):
            with self.subTest(name):
                count = len(self.inhibitions(program))
                for command in commands:
                    pad.send(command)
                self.assertTrue(wait_until(lambda: len(self.inhibitions(program)) == count + 1, 5),
                                "not held")
                self.assertEqual(self.inhibitions(program)[-1][0], "Inhibit")
                later += 310
                self.move_clock(clock, "+{}".format(later),
                                lambda: len(self.inhibitions(program)) == count + 2)
        close_and_expect_clean_exit(self, program)

    def test_a_pad_presses_the_built_in_pages_button_only_in_the_window_the_player_is_at(self):
        pad = VirtualPad()
        probes = ProbeCapture()
        self.addCleanup(probes.stop)
        self.network.map_host("127.0.0.3")  # nothing listens: "No internet"
        program = self.start(pad, server=False)
        other = self.other_window()
        self.assertTrue(wait_until(lambda: len(probes.times) >= 2, 10), "the checker did not run")
        # Shown, but the player is at another window: the press is not the page's.
        self.activate(other)
        self.assertGreater(self.press_after_a_check(pad, probes), 2.0,
                           "a press in another window checked now")
        self.activate(self.window)
        self.assertLess(self.press_after_a_check(pad, probes), 1.0,
                        "A did not do what Try again does")
        close_and_expect_clean_exit(self, program)

    def test_the_pads_go_to_the_pop_up_on_top_and_back_leaves_another_sites_full_screen(self):
        commands, popup_commands = [], []
        pages = dict(PAGES)
        pages["/"] = ("text/html; charset=utf-8", COMMANDED, {})
        pages["/ctl"] = lambda r: ("text/plain", (commands.pop(0) if commands else "").encode(),
                                   {})
        pages["/popup"] = ("text/html; charset=utf-8", POPUP, {})
        pages["/popup-shown"] = ("text/plain", b"ok", {})
        pages["/popup-ctl"] = lambda r: ("text/plain", (
            popup_commands.pop(0) if popup_commands else "").encode(), {})
        self.network.map_host("127.0.0.1", others={OTHER_SITE: "127.0.0.6"})
        self.server = GameServer(self.network, "127.0.0.1", pages)
        self.server.start()
        self.addCleanup(self.server.stop)
        video = GameServer(self.network, "127.0.0.6",
                           {"/": ("text/html; charset=utf-8", FULL_SCREEN_SITE, {})})
        video.start()
        self.addCleanup(video.stop)
        pad = VirtualPad()
        program = self.start(pad, server=False)
        self.assertTrue(self.server.wait_for("/", 20), "the game did not load")
        self.assertTrue(self.tap_until_seen(pad, SOUTH, "south", 1), "the game never saw A")

        # A pop-up over the game: the pad is the pop-up's, and the game's again once it closes.
        run(["xdotool", "mousemove", "--window", self.window, "400", "400", "click", "1"])
        self.assertTrue(self.server.wait_for("/popup-shown", 10), "no pop-up")
        time.sleep(0.5)
        seen = len(self.presses(SOUTH))
        for _ in range(3):
            pad.send("tap south")
            time.sleep(0.4)
        self.assertEqual(len(self.presses(SOUTH)), seen, "the game under the pop-up saw the pad")
        popup_commands.append("close")
        self.assertTrue(self.tap_until_seen(pad, SOUTH, "south", seen + 1),
                        "the game never saw the pad again")

        # Another site in its own full screen: Back (Select) leaves it.
        commands.append("go https://{}/".format(OTHER_SITE))
        self.assertTrue(video.wait_for("/", 10), "the game did not go to the other site")
        time.sleep(0.5)
        run(["xdotool", "mousemove", "--window", self.window, "400", "400", "click", "1"])

        def fullscreen():
            return "FULLSCREEN" in run(["xprop", "-id", self.window, "_NET_WM_STATE"]).stdout
        self.assertTrue(wait_until(fullscreen, 10), "no full screen")
        pad.send("tap select")
        self.assertTrue(wait_until(lambda: not fullscreen(), 5), "Back did not leave it")
        close_and_expect_clean_exit(self, program)

    def test_a_press_keeps_the_screen_awake_until_five_minutes_after_it(self):
        pad, program, clock = self.start_on_a_moved_clock("tk-pad-clock")
        time.sleep(1.0)
        self.assertEqual(self.inhibitions(program), [], "held before any pad was used")
        self.assertTrue(self.tap_until_seen(pad, SOUTH, "south", 1), "the game never saw A")
        self.assertTrue(wait_until(lambda: self.inhibitions(program), 5), "not held on a press")
        inhibit = self.inhibitions(program)[0]
        self.assertEqual((inhibit[0], inhibit[2], inhibit[4]),
                         ("Inhibit", 8, "Playing with a gamepad"))  # idle only
        # Four minutes on, the player looks at another window and back: the hold is asked for
        # again, for the minute it has left.
        self.move_clock(clock, "+240")
        self.assertEqual(len(self.inhibitions(program)), 1, self.inhibitions(program))
        self.activate(self.other_window())
        self.assertTrue(wait_until(lambda: len(self.inhibitions(program)) == 2, 5))
        self.assertEqual(self.inhibitions(program)[1][:2], ("Uninhibit", inhibit[1]))
        self.activate(self.window)
        self.assertTrue(wait_until(lambda: len(self.inhibitions(program)) == 3, 5))
        self.move_clock(clock, "+305", lambda: len(self.inhibitions(program)) == 4)
        self.assertEqual([c[0] for c in self.inhibitions(program)],
                         ["Inhibit", "Uninhibit", "Inhibit", "Uninhibit"],
                         "held past five minutes after the press")
        close_and_expect_clean_exit(self, program)


if __name__ == "__main__":
    unittest.main()
