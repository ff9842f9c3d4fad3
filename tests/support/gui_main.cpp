// gtest main for tests that need GTK: a private HOME, then GTK on the sandbox's display.
// Started as `TEST --view-child URL DATA_DIRECTORY`, it is instead one short run of a game view
// (see run_view_child), so tests can restart "the program" with the same data directory.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gui_support.h"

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
