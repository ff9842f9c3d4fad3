"""The game's sound: the shipped binary on a desktop's sound server (PulseAudio, as PipeWire's
PulseAudio server also is) inside the test sandbox, with null sinks for the speakers and a
headset; what reaches a sink is recorded from its monitor and the game's tone fitted at its own
frequency."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from e2e_support import GameServer, Network  # noqa: E402
from harness import (Program, WindowManager, child_processes,  # noqa: E402
                     close_and_expect_clean_exit, require_sandbox, wait_until)
from sound_support import RATE, Recorder, SoundServer, tone_blocks, tone_playing  # noqa: E402

FREQUENCY = 440
BLOCK = RATE // 10  # the samples of one fitted block
# A game that plays a tone from its first moment, without a click, and reports its AudioContext.
TONE_GAME = ("<!DOCTYPE html><html><body style='background: #05030a; color: #fff'><h1>TONE</h1>"
             "<script>var context = new AudioContext();"
             "var tone = context.createOscillator(); tone.frequency.value = %d;"
             "var level = context.createGain(); level.gain.value = 0.25;"
             "tone.connect(level); level.connect(context.destination); tone.start();"
             "setInterval(function() { fetch('/audio?state=' + context.state +"
             " '&time=' + context.currentTime.toFixed(2)); }, 250);"
             "</script></body></html>" % FREQUENCY).encode()
PAGES = {"/": ("text/html; charset=utf-8", TONE_GAME, {}), "/audio": ("text/plain", b"ok", {})}


class Sound(unittest.TestCase):
    def setUp(self):
        require_sandbox()
        self.network = Network()
        self.addCleanup(self.network.close)
        self.network.map_host("127.0.0.1")
        self.game = GameServer(self.network, "127.0.0.1", PAGES)
        self.game.start()
        self.addCleanup(self.game.stop)
        self.sound = SoundServer()
        self.addCleanup(self.sound.close)
        self.wm = WindowManager()  # closes the window as a desktop does
        self.addCleanup(self.wm.stop)

    def record(self, sink="speakers"):
        recorder = Recorder(self.sound, sink)
        self.addCleanup(recorder.stop)
        return recorder

    def start_game(self):
        program = Program(env={"XDG_RUNTIME_DIR": self.sound.runtime})
        self.addCleanup(program.stop)
        self.assertTrue(self.game.wait_for("/", 20), "the game was never requested")
        return program

    def wait_for_tone(self, recorder, timeout, blocks=5):
        """Waits until `blocks` 100 ms blocks in a row hold the tone; the index of the first
        sample of those blocks (None: it never came), and the fits of everything recorded."""
        start = recorder.count()
        found, fits = None, []

        def heard():
            nonlocal found, fits
            fits = tone_blocks(recorder.since(start), FREQUENCY)
            playing = tone_playing(fits)
            for first in range(len(playing) - blocks + 1):
                if all(playing[first:first + blocks]):
                    found = start + first * BLOCK
                    return True
            return False
        wait_until(heard, timeout, 0.2)
        return found, fits

    def assert_tone(self, recorder, timeout, what):
        found, fits = self.wait_for_tone(recorder, timeout)
        self.assertIsNotNone(found, "{}: no {} Hz tone; (level, share at {} Hz) per 100 ms, last "
                             "2 s: {}".format(what, FREQUENCY, FREQUENCY, fits[-20:]))
        return found

    def audio_reports(self):
        return [(r.query.get("state", [""])[0], float(r.query.get("time", ["0"])[0]))
                for r in self.game.requests_for("/audio")]

    def test_the_games_tone_plays_at_its_pitch_from_the_start_and_follows_the_headset(self):
        speakers = self.record()
        program = self.start_game()
        self.assert_tone(speakers, 15, "at load, without a click")
        # A headset plugged in: the desktop moves the game's sound to it.
        headset_module = self.sound.load_sink("headset")
        headset = self.record("headset")
        self.assert_tone(headset, 10, "on the headset plugged in")
        # And pulled out: back to the speakers.
        self.sound.unload(headset_module)
        self.assert_tone(speakers, 10, "on the speakers after the headset was pulled out")
        self.assertEqual(len(self.game.requests_for("/")), 1, "the game was loaded again")
        close_and_expect_clean_exit(self, program)

    def test_the_sound_is_back_within_two_seconds_of_the_sound_servers_return(self):
        speakers = self.record()
        program = self.start_game()
        self.assert_tone(speakers, 15, "at load")
        # The server goes (a crash, an update) and comes back a second later on the same socket.
        speakers.stop()
        self.sound.stop()
        gone = time.monotonic()
        wait_until(lambda: time.monotonic() - gone >= 1, 2)
        self.sound.start()
        back = time.monotonic()
        speakers = self.record()
        playing = wait_until(lambda: [s for s in self.sound.streams() if s[2] == str(program.pid)
                                      or s[2] in map(str, self.web_processes(program))], 5, 0.05)
        returned = time.monotonic() - back
        self.assertTrue(playing, "the game's sound never came back to the server")
        self.assertLess(returned, 2.0, "the game's sound came back {:.2f} s after the server".format(
            returned))
        self.assert_tone(speakers, 10, "after the sound server's return")
        print("timing: the game's sound back at the server {:.2f} s after it".format(returned),
              file=sys.stderr)
        # The game was not disturbed: not loaded again, and its sound's clock went on.
        self.assertEqual(len(self.game.requests_for("/")), 1, "the game was loaded again")
        reports = self.audio_reports()
        later = wait_until(lambda: [r for r in self.audio_reports()[len(reports):]
                                    if r[1] > reports[-1][1]], 5)
        self.assertTrue(later, "the game's sound clock stands: {}".format(self.audio_reports()[-5:]))
        self.assertEqual({state for state, _ in self.audio_reports()}, {"running"})
        close_and_expect_clean_exit(self, program)

    @staticmethod
    def web_processes(program):
        return child_processes(program.pid, "WebKitWebProcess")
