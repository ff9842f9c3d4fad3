"""The contenders' processes: their trees, CPU, memory, threads and files, starting and stopping
them, and the frames that reach the screen."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import run, wait_until

from .common import (CHROMIUM, CHROMIUM_FLAGS, CLK_TCK, DEFAULT_PATH_APP, HEIGHT, MINIBROWSER,
                     PROGRAM, WEBKIT_DEFAULT_PATH, WIDTH, X11_PROBE)


def process_tree(root):
    """The pid and every descendant of it that is alive now."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(int(_stat_fields(entry)[1]), []).append(int(entry))
            except OSError:
                pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def _stat_fields(pid):
    with open("/proc/{}/stat".format(pid)) as stat:
        return stat.read().rsplit(")", 1)[1].split()  # the command name may hold blanks


def _pss(pid):
    with open("/proc/{}/smaps_rollup".format(pid)) as rollup:
        return sum(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))


def _threads(pid):
    with open("/proc/{}/status".format(pid)) as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


def over(pids, read):
    """The sum of read(pid) over the processes; one that is gone meanwhile counts 0."""
    total = 0
    for pid in pids:
        try:
            total += read(pid)
        except (OSError, StopIteration, IndexError):
            pass
    return total


def pss_kib(pids):
    return over(pids, _pss)


def _cpu_ticks(pid):
    fields = _stat_fields(pid)
    return int(fields[11]) + int(fields[12])  # utime + stime


def cpu_seconds(pids):
    return over(pids, _cpu_ticks) / CLK_TCK


def alive(pids):
    return over(pids, lambda pid: _stat_fields(pid)[0] != "Z") > 0


def open_fds(pids):
    return over(pids, lambda pid: len(os.listdir("/proc/{}/fd".format(pid))))


def threads(pids):
    return over(pids, _threads)


class App:
    """One of the contenders, started on a page with its own profile. "tarvik-korvo (WebKit's
    default)" is this program kept on WebKit's default rendering path."""

    def __init__(self, name, page, env=None, home=None, chromium_flags=(), binary=None):
        self.name, self.page = name, page
        self.binary = binary  # another build of the program than this one
        self.chromium_flags = list(chromium_flags)
        if name == DEFAULT_PATH_APP:
            env = dict(WEBKIT_DEFAULT_PATH, **(env or {}))
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="bench-home-")
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.home + "/data",
                        XDG_CACHE_HOME=self.home + "/cache", XDG_CONFIG_HOME=self.home + "/config",
                        LANG="C.UTF-8", **(env or {}))

    def command(self):
        if self.name.startswith("tarvik-korvo"):
            return [self.binary or PROGRAM]  # its page is decided by the network, as for a user
        url = self.page if self.page.startswith("https:") else "file://" + self.page
        if self.name == "MiniBrowser":
            return [MINIBROWSER, url]
        return [CHROMIUM, "--user-data-dir=" + self.home + "/chromium", "--app=" + url,
                *CHROMIUM_FLAGS, *self.chromium_flags]

    def start(self):
        self.started = time.monotonic()
        self.process = subprocess.Popen(self.command(), env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        return self

    def window(self, timeout=30):
        def find():
            ids = run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                       str(self.process.pid), "--name", "."]).stdout.split()
            return ids[-1] if ids else None
        return wait_until(find, timeout, 0.1)

    def fit_window(self):
        """The same outer size for everybody: MiniBrowser opens smaller."""
        window = self.window()
        if window:
            run(["xdotool", "windowmove", window, "0", "0", "windowsize", window, str(WIDTH),
                 str(HEIGHT)])
        return window

    def tree(self):
        return process_tree(self.process.pid)

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except OSError:
                pass
            self.process.wait(10)
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)


def frames_per_second(window, seconds):
    out = run([X11_PROBE, "fps", window, str(seconds)], timeout=seconds + 30).stdout.strip()
    return float(out) if out else None


def x_servers():
    """The X servers of this sandbox, which has its own process namespace."""
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and over([entry], lambda pid: _comm(pid) == "Xvfb")]


def _comm(pid):
    with open("/proc/{}/comm".format(pid)) as comm:
        return comm.read().strip()


def cpu_and_fps(app, window_id, seconds, with_x_server=False):
    """CPU share of one core over `seconds` (the X server's work for the window included, if
    asked: a program may draw by asking it to), with the frames per second that reached the
    screen meanwhile."""
    def pids():
        return app.tree() + (x_servers() if with_x_server else [])
    before, t0 = cpu_seconds(pids()), time.monotonic()
    fps = frames_per_second(window_id, seconds)
    return 100.0 * (cpu_seconds(pids()) - before) / (time.monotonic() - t0), fps
