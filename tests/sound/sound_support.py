"""A desktop's sound server inside the test sandbox: PulseAudio with null sinks (no sound card),
the program's output recorded from a sink's monitor, and the level of a tone at its frequency."""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from harness import run, wait_until  # noqa: E402

RATE = 48000

# A sink that plays nowhere, as the default; a silent default source (a recorder on a monitor then
# stays where it is when the default sink changes); a new sink becomes the default and the
# streams move to it, as a USB headset plugged in does on a desktop.
SCRIPT = """
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=speakers rate=48000
load-module module-null-source source_name=silence
set-default-source silence
set-default-sink speakers
load-module module-switch-on-connect ignore_virtual=no
"""


class SoundServer:
    """PulseAudio on `runtime`/pulse/native, which every client with that XDG_RUNTIME_DIR uses."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tk-sound-")
        self.runtime = os.path.join(self.dir, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.script = os.path.join(self.dir, "default.pa")
        with open(self.script, "w") as out:
            out.write(SCRIPT)
        self.log = open(os.path.join(self.dir, "server.log"), "w+")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=self.dir,
                        PULSE_RUNTIME_PATH=os.path.join(self.runtime, "pulse"))
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "-F", self.script, "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disallow-exit", "--log-target=stderr"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        if not wait_until(lambda: self.process.poll() is None and "speakers" in self.pactl(
                "list", "short", "sinks"), 20, 0.1):
            self.log.seek(0)
            raise RuntimeError("the sound server did not start: " + self.log.read()[-2000:])

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def close(self):
        self.stop()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def pactl(self, *args):
        return run(["pactl", *args], env=self.env).stdout

    def streams(self):
        """The playing streams: (index, sink index, client's process id)."""
        found = []
        for block in self.pactl("list", "sink-inputs").split("Sink Input #")[1:]:
            fields = dict(line.strip().split(" = " if " = " in line else ": ", 1)
                          for line in block.splitlines()[1:] if (" = " in line or ": " in line))
            found.append((int(block.split()[0]), fields.get("Sink"),
                          fields.get("application.process.id", "").strip('"')))
        return found

    def load_sink(self, name):
        return int(self.pactl("load-module", "module-null-sink", "sink_name=" + name,
                               "rate=48000").strip())

    def unload(self, module):
        self.pactl("unload-module", str(module))


class Recorder:
    """What a sink plays, from its monitor: samples (mono, 16 bit) as they arrive, each block with
    the time it came."""

    def __init__(self, server, sink="speakers"):
        self.samples = []
        self.arrivals = []  # (time, number of samples so far)
        self._lock = threading.Lock()
        self.process = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--raw", "--format=s16le", "--rate=%d" % RATE,
             "--channels=1", "--latency-msec=20"], env=server.env, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        pending = b""
        while True:
            data = self.process.stdout.read1(4096)
            if not data:
                return
            pending += data
            whole = len(pending) // 2 * 2
            values = struct.unpack("<%dh" % (whole // 2), pending[:whole])
            pending = pending[whole:]
            with self._lock:
                self.samples.extend(values)
                self.arrivals.append((time.monotonic(), len(self.samples)))

    def count(self):
        with self._lock:
            return len(self.samples)

    def since(self, start):
        """The samples from sample `start` on."""
        with self._lock:
            return self.samples[start:]

    def time_of(self, index):
        """When sample `index` arrived (None: not yet)."""
        with self._lock:
            for arrived, total in self.arrivals:
                if total > index:
                    return arrived
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._thread.join(5)
        self.process.stdout.close()


def tone_blocks(samples, frequency, block=RATE // 10):
    """Per 100 ms block: (the tone's amplitude at `frequency`, the share of the block's power that
    is that tone), from a least-squares fit of a sine and a cosine of that frequency."""
    results = []
    step = 2 * math.pi * frequency / RATE
    for start in range(0, len(samples) - block + 1, block):
        part = samples[start:start + block]
        ss = sc = cc = ys = yc = power = 0.0
        for n, y in enumerate(part):
            s, c = math.sin(step * n), math.cos(step * n)
            ss += s * s
            sc += s * c
            cc += c * c
            ys += y * s
            yc += y * c
            power += y * y
        det = ss * cc - sc * sc
        a = (ys * cc - yc * sc) / det
        b = (yc * ss - ys * sc) / det
        amplitude = math.hypot(a, b) / 32768
        fitted = (a * a + b * b) / 2 * len(part)
        results.append((amplitude, fitted / power if power else 0.0))
    return results


def tone_playing(blocks, level=0.05, purity=0.9):
    """Whether a block holds the tone: loud enough, and nearly all its power at that frequency."""
    return [amplitude >= level and share >= purity for amplitude, share in blocks]
