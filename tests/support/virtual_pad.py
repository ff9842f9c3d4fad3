#!/usr/bin/python3
"""A virtual gamepad for the tests, as a service: umockdev's test bed with one evdev device that
libmanette (the program's and the web engine's) takes for a common pad whose mapping it ships. No
hardware and no /dev/uinput: the program runs with umockdev's preload library and the bed's
directory (harness.VirtualPad starts this under umockdev-wrapper, for its uevents, and gives the
program's environment).

  virtual_pad.py [--later]

Prints "ready ROOT_DIR" once the bed exists; with --later the pad appears only on the line "plug"
(with an "add" uevent: plugged in while the program runs). Then takes lines "press BUTTON",
"release BUTTON", "tap BUTTON" (a press held 150 ms: the engine samples pads at most 120 times a
second) and "axis AXIS VALUE", answering "done" after each. Ends when standard input closes."""

import os
import struct
import sys
import threading
import time
import tty

import gi
gi.require_version("UMockdev", "1.0")
from gi.repository import GLib, UMockdev  # noqa: E402

DEVNODE = "/dev/input/event20"
SYSPATH = "/sys/devices/virtual/input/input20/event20"
DESCRIPTION = """P: /devices/virtual/input/input20/event20
N: input/event20
E: DEVNAME=/dev/input/event20
E: SUBSYSTEM=input
E: ID_INPUT=1
E: ID_INPUT_JOYSTICK=1
E: MAJOR=13
E: MINOR=84
A: dev=13:84
"""

EV_SYN, EV_KEY, EV_ABS = 0, 1, 3
# Exactly the real pad's 11 buttons and 8 axes, or the shipped mapping shifts.
BUTTONS = {"south": 0x130, "east": 0x131, "north": 0x133, "west": 0x134, "tl": 0x136,
           "tr": 0x137, "select": 0x13a, "start": 0x13b, "mode": 0x13c, "thumbl": 0x13d,
           "thumbr": 0x13e}
AXES = {"x": 0x00, "y": 0x01, "z": 0x02, "rx": 0x03, "ry": 0x04, "rz": 0x05, "hat0x": 0x10,
        "hat0y": 0x11}
# Bytes of each event type's bitmap in the kernel (its *_MAX / 8 + 1).
BITMAP_BYTES = {0: 4, EV_KEY: 96, 2: 2, EV_ABS: 8, 4: 1, 5: 3, 0x11: 2, 0x12: 1, 0x14: 1,
                0x15: 16, 0x16: 1, 0x17: 1}


def bitmap(bits, size):
    out = bytearray(size)
    for bit in bits:
        out[bit // 8] |= 1 << (bit % 8)
    return bytes(out)


def absinfo(axis):
    """struct input_absinfo: value, minimum, maximum, fuzz, flat, resolution."""
    if axis in (AXES["hat0x"], AXES["hat0y"]):
        return struct.pack("<6i", 0, -1, 1, 0, 0, 0)
    if axis in (AXES["z"], AXES["rz"]):
        return struct.pack("<6i", 0, 0, 255, 0, 0, 0)
    return struct.pack("<6i", 0, -32768, 32767, 16, 128, 0)


class Evdev(UMockdev.IoctlBase):
    """Answers the evdev ioctls libevdev asks when it opens the device; an unanswered one would
    make libmanette drop it. `first_use(client)` runs before a client's first answer."""

    def __init__(self, first_use):
        super().__init__()
        self.first_use = first_use

    def do_handle_ioctl(self, client):
        self.first_use(client)
        request = client.get_request()
        kind, nr, size = (request >> 8) & 0xff, request & 0xff, (request >> 16) & 0x3fff
        if kind != ord("E"):
            return False
        arg = client.get_arg()

        def answer(payload, result=None):
            try:
                arg.resolve(0, len(payload)).update(0, payload)
                client.complete(len(payload) if result is None else result, 0)
            except GLib.Error:
                pass  # the client closed the device while asking: nobody to answer
            return True

        if nr == 0x01:  # EVIOCGVERSION
            return answer(struct.pack("<i", 0x010001), 0)
        if nr == 0x02:  # EVIOCGID: USB, and the pad's vendor, product and version
            return answer(struct.pack("<4H", 0x0003, 0x045e, 0x028e, 0x0114), 0)
        if nr == 0x06:  # EVIOCGNAME
            return answer(b"Microsoft X-Box 360 pad\0"[:size])
        if nr in (0x07, 0x08):  # EVIOCGPHYS, EVIOCGUNIQ: none, as for a virtual device
            client.complete(-1, 2)  # ENOENT
            return True
        if nr in (0x09, 0x18, 0x19, 0x1a, 0x1b):  # properties; key, LED, sound, switch state
            return answer(bytes(size))
        if 0x20 <= nr < 0x40:  # EVIOCGBIT(event type)
            event_type = nr - 0x20
            bits = {0: (EV_SYN, EV_KEY, EV_ABS), EV_KEY: BUTTONS.values(),
                    EV_ABS: AXES.values()}.get(event_type, ())
            return answer(bitmap(bits, BITMAP_BYTES.get(event_type, size))[:size])
        if 0x40 <= nr < 0x80:  # EVIOCGABS(axis)
            return answer(absinfo(nr - 0x40), 0)
        if nr in (0x90, 0xa0):  # EVIOCGRAB, EVIOCSCLOCKID
            client.complete(0, 0)
            return True
        client.complete(-1, 22)  # EINVAL
        return True


class Bed:
    """The bed and its pad. Every open of the pad (the program's own watch and the web engine's
    each open it) has a stream of its own, as on a real evdev device, where each open file has its
    own queue: the node is a PTY, and once a program has opened it the bed points the node at a
    fresh one for the next. Every event goes to every stream."""

    def __init__(self, plugged):
        self.testbed = UMockdev.Testbed.new()
        self.evdev = Evdev(self.opened)
        self.evdev.connect("client-vanished", self.closed)
        self.streams = {}  # client -> the master end of its PTY
        self.next_stream = None
        self.lock = threading.Lock()  # umockdev may serve clients on a thread of its own
        if plugged:
            self.plug()

    def plug(self):
        self.testbed.add_from_string(DESCRIPTION)
        # Before the ioctls are served: their clients may come on umockdev's own thread at once.
        with self.lock:
            self.next_stream = self.testbed.get_dev_fd(DEVNODE)
        self.testbed.attach_ioctl(DEVNODE, self.evdev)

    def opened(self, client):
        """A client's first ioctl: the node it opened gets a fresh stream for the next opener,
        before the client is answered (it waits for that; the other monitor of a program, which
        hears of a pad at the same moment, opens it only after). umockdev's own "connected"
        signal comes later, on the bed's loop, when the next may have opened the same stream."""
        with self.lock:
            if client in self.streams:
                return
            self.streams[client] = self.next_stream
            master, slave = os.openpty()
            tty.setraw(slave)
            node = os.path.join(self.testbed.get_root_dir(), DEVNODE.lstrip("/"))
            # Swapped in one step: the other monitor of a program may open it at this moment (both
            # hear of a pad plugged in at once), and must find a node.
            fresh = node + ".next"
            os.symlink(os.ttyname(slave), fresh)
            os.replace(fresh, node)
            os.close(slave)
            self.next_stream = master

    def closed(self, _, client):
        with self.lock:
            stream = self.streams.pop(client, None)
            if stream is not None and stream != self.testbed.get_dev_fd(DEVNODE):
                os.close(stream)

    def write(self, events):
        now = time.time()
        packet = b"".join(struct.pack("<qqHHi", int(now), int(now % 1 * 1e6), kind, code, value)
                          for kind, code, value in events + [(EV_SYN, 0, 0)])
        with self.lock:
            for stream in self.streams.values():
                os.write(stream, packet)


def main():
    bed = Bed(plugged="--later" not in sys.argv)
    loop = GLib.MainLoop()

    def done():
        print("done", flush=True)
        return False

    def run(words):
        try:
            if words[0] == "plug":
                bed.plug()

                # umockdev announces the device as it adds it, before its node and ioctls are
                # ready: a program that opens it then fails, or gets a pad it cannot use, and may
                # drop it for good. Once they are ready, the pad is taken away and comes again.
                def announce():
                    bed.testbed.uevent(SYSPATH, "remove")
                    bed.testbed.uevent(SYSPATH, "add")
                    done()
                    return False
                GLib.timeout_add(200, announce)
                return False
            elif words[0] in ("press", "release"):
                bed.write([(EV_KEY, BUTTONS[words[1]], int(words[0] == "press"))])
            elif words[0] == "tap":
                bed.write([(EV_KEY, BUTTONS[words[1]], 1)])
                GLib.timeout_add(150, lambda: bed.write([(EV_KEY, BUTTONS[words[1]], 0)]) or done())
                return False
            elif words[0] == "axis":
                bed.write([(EV_ABS, AXES[words[1]], int(words[2]))])
            done()
        except Exception as error:  # the test's mistake: say so, and go on
            print("error", error, flush=True)
        return False

    def commands():
        # The bed's ioctls and writes are served on this loop; commands come on another thread.
        print("ready", bed.testbed.get_root_dir(), flush=True)
        for line in sys.stdin:
            GLib.idle_add(run, line.split())
        GLib.idle_add(loop.quit)

    threading.Thread(target=commands, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
