"""The Flatpak manifest: this machine cannot build Flatpaks (no flatpak-builder, no network for
the runtime), so what the manifest asks of this project's build is checked against the build
itself: configured as the manifest configures it, the program goes where the sandbox looks for
commands."""

import json
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from harness import run  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP_ID = "com.tarvikkorvo.TarvikKorvo"
MANIFEST = os.path.join(SOURCE, "packaging/flatpak", APP_ID + ".json")


class Flatpak(unittest.TestCase):
    def test_manifest_builds_this_program_under_the_names_the_desktop_files_use(self):
        path = MANIFEST
        with open(path) as manifest_file:
            manifest = json.load(manifest_file)
        # One name everywhere: the manifest, the desktop entry's and the metainfo's file names and
        # id, and the window's class (test_program).
        self.assertEqual(manifest["app-id"], APP_ID)
        with open(os.path.join(SOURCE, "data", APP_ID + ".metainfo.xml")) as metainfo:
            self.assertIn("<id>{}</id>".format(APP_ID), metainfo.read())
        self.assertTrue(os.path.isfile(os.path.join(SOURCE, "data", APP_ID + ".desktop")))
        # The command is the program the build installs, built from this source tree.
        module = manifest["modules"][-1]
        source = os.path.normpath(os.path.join(os.path.dirname(path), module["sources"][0]["path"]))
        self.assertEqual(source, SOURCE)
        with open(os.path.join(SOURCE, "data", APP_ID + ".desktop")) as entry:
            self.assertIn("Exec=" + manifest["command"] + "\n", entry.read())
        # What the program cannot work without: the network, and a display.
        finish = manifest["finish-args"]
        self.assertIn("--share=network", finish)
        self.assertTrue({"--socket=wayland", "--socket=x11", "--socket=fallback-x11"} & set(finish))
        # And gamepads, which the web engine and the program read from the input devices.
        self.assertTrue({"--device=input", "--device=all"} & set(finish))

    def test_the_manifests_build_installs_the_command_on_the_sandboxs_path(self):
        with open(MANIFEST) as manifest_file:
            manifest = json.load(manifest_file)
        module = manifest["modules"][-1]
        self.assertEqual(module["buildsystem"], "cmake-ninja")
        # As flatpak-builder configures it: the sandbox's prefix, /app, whose bin is its PATH.
        with tempfile.TemporaryDirectory(prefix="tk-flatpak-") as build:
            configured = run(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja",
                              "-DCMAKE_INSTALL_PREFIX=/app", *module["config-opts"]], timeout=120)
            self.assertEqual(configured.returncode, 0, configured.stderr)
            with open(os.path.join(build, "cmake_install.cmake")) as script:
                installs = script.read()
        destinations = re.findall(r'file\(INSTALL DESTINATION "([^"]+)" TYPE EXECUTABLE FILES '
                                  r'"[^"]*/' + re.escape(manifest["command"]) + '"', installs)
        self.assertEqual(destinations, ["${CMAKE_INSTALL_PREFIX}/bin"])


if __name__ == "__main__":
    unittest.main()
