// gtest main for tests that need GTK: initialises it on the sandbox's display first.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run this test through tests/support/sandbox\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
