"""The build's seam: a file of the core that includes GTK, WebKit or a window-side header does
not build; one that includes the core's own headers does."""

import os
import subprocess
import unittest

BUILD = os.environ["TK_BUILD_DIR"]


def build(target):
    return subprocess.run(
        ["cmake", "--build", BUILD, "--target", target],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        timeout=120,
    )


class Layers(unittest.TestCase):
    def test_the_core_reaches_no_window_side_header(self):
        for probe, header in [
            ("includes_gtk", "gtk/gtk.h"),
            ("includes_webkit", "webkit2/webkit2.h"),
            ("includes_window_side", "ui/site_bar.h"),
        ]:
            with self.subTest(probe=probe):
                result = build("layer_probe_" + probe)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(header + ": No such file or directory", result.stdout)

    def test_the_core_reaches_its_own_headers(self):
        result = build("layer_probe_includes_core")
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
