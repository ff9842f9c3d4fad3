// gtest main for tests that need GTK: a private HOME, then GTK on the sandbox's display.
// Started as `TEST --view-child URL DATA_DIRECTORY`, it is instead one short run of a game view
// (see run_view_child), so tests can restart "the program" with the same data directory.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gui_support.h"

namespace {

// Everything the web engine or GLib writes below HOME stays in a directory of this run; without
// one, no test runs (the real home must never be written).
bool use_private_home() {
  g_autofree gchar* home = g_dir_make_tmp("tk-home-XXXXXX", nullptr);
  if (home == nullptr) return false;
  g_setenv("HOME", home, TRUE);
  for (const auto& [variable, sub] :
       {std::pair{"XDG_DATA_HOME", "/.local/share"}, std::pair{"XDG_CACHE_HOME", "/.cache"},
        std::pair{"XDG_CONFIG_HOME", "/.config"}}) {
    g_setenv(variable, (std::string(home) + sub).c_str(), TRUE);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!use_private_home()) {
    std::fprintf(stderr, "no private home could be made (TMPDIR): no test runs\n");
    return 1;
  }
  const bool child = argc == 4 && std::strcmp(argv[1], "--view-child") == 0;
  if (!child) testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run this test through tests/support/sandbox\n");
    return 1;
  }
  if (child) return run_view_child(argv[2], argv[3]);
  return RUN_ALL_TESTS();
}
