"""What a desktop user installs: the files `cmake --install` puts in place, validated with the
desktop's own tools, and the Debian package built by CPack, started from a scratch root."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from harness import (Program, WindowManager, close_and_expect_clean_exit,  # noqa: E402
                     require_sandbox, run, xprop)

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("TK_BUILD_DIR", "")
APP_ID = "com.tarvikkorvo.TarvikKorvo"


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tk-install-")
        run(["cmake", "--install", BUILD, "--prefix", "/usr"], timeout=120,
            env=dict(os.environ, DESTDIR=cls.root)).check_returncode()
        cls.share = os.path.join(cls.root, "usr/share")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_desktop_entry_is_valid_and_matches_the_window(self):
        path = os.path.join(self.share, "applications", APP_ID + ".desktop")
        result = run(["desktop-file-validate", path])
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry = desktop_entry(path)
        self.assertEqual(entry["Name"], "TARVIK : KORVO")
        self.assertEqual(entry["Exec"], "tarvik-korvo")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Terminal"], "false")
        self.assertIn("Game", entry["Categories"].split(";"))
        self.assertTrue(entry["Keywords"])
        self.assertEqual(entry["StartupWMClass"], APP_ID)  # the window's WM_CLASS: test_program
        # A game, where Debian puts games.
        self.assertTrue(os.access(os.path.join(self.root, "usr/games/tarvik-korvo"), os.X_OK))

    def test_the_manual_page_answers(self):
        page = os.path.join(self.share, "man/man6/tarvik-korvo.6.gz")
        with open(page, "rb") as compressed:
            header = compressed.read(10)
        # Compressed as Debian does: no file name, no time stamp.
        self.assertEqual(header[:3], b"\x1f\x8b\x08")
        self.assertEqual(header[3] & 0x08, 0, "a file name in the gzip header")
        self.assertEqual(header[4:8], b"\0\0\0\0", "a time stamp in the gzip header")
        shown = run(["man", "--warnings", "-l", page], timeout=30,
                    env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING=""))
        self.assertEqual(shown.stderr, "")
        text = " ".join(shown.stdout.split())
        for part in ("TARVIK-KORVO(6)", "NAME tarvik-korvo - play TARVIK : KORVO",
                     "SYNOPSIS", "OPTIONS", "--display", "ENVIRONMENT", "XDG_DATA_HOME", "HOME",
                     "TMPDIR", "LC_ALL", "LANG", "WEBKIT_DISABLE_DMABUF_RENDERER", "FILES",
                     "~/.local/share/tarvik-korvo/", "EXIT STATUS"):
            self.assertIn(part, text)

    def test_metainfo_is_valid(self):
        path = os.path.join(self.share, "metainfo", APP_ID + ".metainfo.xml")
        result = run(["appstreamcli", "validate", "--no-net", path], timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_icons_in_every_size_come_from_the_compiled_in_artwork(self):
        icons = os.path.join(self.share, "icons/hicolor")
        self.assertTrue(os.path.isfile(os.path.join(icons, "scalable/apps", APP_ID + ".svg")))
        for size in (48, 128, 256):
            png = os.path.join(icons, "{0}x{0}/apps".format(size), APP_ID + ".png")
            self.assertEqual(png_size(png), (size, size))
        # The window icon compiled into the program is the same drawing.
        differing = run(["compare", "-metric", "AE", "-fuzz", "2%",
                         os.path.join(icons, "256x256/apps", APP_ID + ".png"),
                         os.path.join(SOURCE, "assets/icon-256.png"), "null:"]).stderr
        self.assertLess(float(differing.split()[0]), 256 * 256 * 0.01, differing)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="tk-deb-")
        run(["cpack", "-G", "DEB", "-B", cls.out, "--config",
             os.path.join(BUILD, "CPackConfig.cmake")], timeout=300).check_returncode()
        debs = [f for f in os.listdir(cls.out) if f.endswith(".deb")]
        cls.deb = os.path.join(cls.out, debs[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "tarvik-korvo")
        self.assertEqual(self.field("Section"), "games")
        self.assertTrue(self.field("Maintainer"))
        depends = self.field("Depends")
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libpng16-16", "glib-networking",
                        "libpulse0"):
            self.assertIn(library, depends)
        contents = run(["dpkg-deb", "-c", self.deb]).stdout
        for path in ("./usr/games/tarvik-korvo", "./usr/share/applications/" + APP_ID + ".desktop",
                     "./usr/share/metainfo/" + APP_ID + ".metainfo.xml",
                     "./usr/share/icons/hicolor/256x256/apps/" + APP_ID + ".png",
                     "./usr/share/man/man6/tarvik-korvo.6.gz",
                     "./usr/share/doc/tarvik-korvo/copyright",
                     "./usr/share/doc/tarvik-korvo/changelog.gz",
                     "./usr/lib/tarvik-korvo/gstreamer-1.0/libtksound.so"):
            self.assertIn(path, contents)
        # Installable here: every dependency is satisfiable.
        dry = run(["dpkg", "--dry-run", "-i", self.deb], timeout=60)
        self.assertEqual(dry.returncode, 0, dry.stdout + dry.stderr)

    def test_debians_own_checks_find_nothing_to_warn_of(self):
        result = run(["lintian", "--fail-on", "error,warning", self.deb], timeout=120)
        tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_packaged_program_opens_its_window(self):
        require_sandbox()
        root = tempfile.mkdtemp(prefix="tk-root-")
        self.addCleanup(shutil.rmtree, root, True)
        run(["dpkg-deb", "-x", self.deb, root]).check_returncode()
        wm = WindowManager()
        self.addCleanup(wm.stop)
        program = Program(binary=os.path.join(root, "usr/games/tarvik-korvo"))
        self.addCleanup(program.stop)
        window = program.window()
        self.assertIn(APP_ID, xprop(window, "WM_CLASS"))
        close_and_expect_clean_exit(self, program)


if __name__ == "__main__":
    unittest.main()
