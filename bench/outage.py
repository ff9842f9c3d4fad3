"""How hard a window waiting out a server's outage asks for the game: the shipped binary against
a local HTTPS game server that answers 503 for the whole run, in the test sandbox's own network.
Counts the page loads of the game (requests for its start address) and their spacing; with
--press, the player presses Try again (Enter, which the page's button takes) every second.

    outage.py BINARY MINUTES [--press]      prints one line of JSON
"""

import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_support import GameServer, Network  # noqa: E402
from harness import Program, WindowManager, run  # noqa: E402

DOWN = ("text/html; charset=utf-8", b"<h1>503 Service Unavailable</h1>", {}, 503)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary")
    parser.add_argument("minutes", type=float)
    parser.add_argument("--press", action="store_true")
    args = parser.parse_args()
    network = Network()
    wm = WindowManager()
    network.map_host("127.0.0.1")
    server = GameServer(network, "127.0.0.1", {"/": DOWN})
    server.start()
    program = Program(binary=args.binary)
    try:
        window = program.window()
        started = time.monotonic()
        presses = 0
        while time.monotonic() - started < args.minutes * 60:
            if args.press:
                run(["xdotool", "windowactivate", "--sync", window, "key", "Return"])
                presses += 1
            time.sleep(1.0)
        loads = [r.time for r in server.requests_for("/")]
        gaps = [b - a for a, b in zip(loads, loads[1:])]
        print(json.dumps({
            "binary": args.binary, "minutes": args.minutes, "press": args.press,
            "presses": presses, "loads": len(loads),
            "gap_min": round(min(gaps), 2) if gaps else None,
            "gap_median": round(statistics.median(gaps), 2) if gaps else None,
            "gap_max": round(max(gaps), 2) if gaps else None,
            "last_five_gaps": [round(g, 2) for g in gaps[-5:]],
        }))
    finally:
        program.stop()
        server.stop()
        wm.stop()
        network.close()


if __name__ == "__main__":
    main()
