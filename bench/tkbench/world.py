"""The sandboxed world around the contenders: the game host on a local HTTPS server in the
sandbox's own network, up, down or silent, and the built-in page's files."""

import os
import tempfile

from e2e_support import Blackhole, GameServer, Network
from harness import run
import test_e2e  # the local test game's pages

from .common import RENDER_PAGE


class World:
    def __init__(self):
        self.network = Network()
        self.pages = tempfile.mkdtemp(prefix="bench-pages-")
        self.checking = self._page("checking")
        self.offline = self._page("offline")
        self.server = None

    def _page(self, state):
        path = os.path.join(self.pages, state + ".html")
        with open(path, "w") as out:
            out.write(run([RENDER_PAGE, "en", state]).stdout)
        return path

    def host_down(self):
        """Nothing listens: every check fails at once, the program shows its offline page."""
        self.host_stop()
        self.network.map_host("127.0.0.3")

    def host_silent(self):
        """Connection attempts get no answer: the program keeps its checking page. Returns the
        listener to close."""
        self.host_stop()
        hole = Blackhole("127.0.0.9")
        self.network.map_host("127.0.0.9")
        return hole

    def host_up(self, address="127.0.0.1", pages=test_e2e.PAGES):
        self.host_stop()
        self.network.map_host(address)
        # As a web server answers: no 40 ms between an answer's head and its body, for anyone.
        self.server = GameServer(self.network, address, pages, nodelay=True)
        self.server.start()
        return self.server

    def host_stop(self):
        if self.server:
            self.server.stop()
            self.server = None
