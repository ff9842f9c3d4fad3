// gtest main for the tests that start the whole program: a private HOME, and GTK left to the
// program's own start, as in the shipped binary (its locale and GTK's set up in its order).

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "gui_support.h"

int main(int argc, char** argv) {
  if (!use_private_home()) {
    std::fprintf(stderr, "no private home could be made (TMPDIR): no test runs\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  if (g_getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no display: run this test through tests/support/sandbox\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
