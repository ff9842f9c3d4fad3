/* Recognising the built-in page in a grab of the screen or of a window (X11, 24-bit). Shared by
 * the tests' frame sampler and the benchmarks' probe. */
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

/* Whether the image shows the built-in page: in one row, a run of at least 40 pixels of the
 * page's background #05030A, and a run of 40 to 600 pure-black pixels (the disc) with a pixel
 * that is neither black nor the background on each side (the disc's rim). An empty window of the
 * page's colour on a black screen has the runs, but no run of black is bounded like that.
 * Every other row, one pass. */
static inline int shows_page(XImage* image, int length) {
  for (int y = 0; y < image->height; y += 2) {
    int background = 0, background_found = 0, black = 0;
    unsigned long before_black = 0x05030A;
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
      background = pixel == 0x05030A ? background + 1 : 0;
      background_found |= background >= length;
      if (pixel == 0) {
        if (black++ == 0) before_black = x > 0 ? XGetPixel(image, x - 1, y) & 0xFFFFFF : 0;
        continue;
      }
      if (background_found && black >= length && black <= 600 && before_black != 0 &&
          before_black != 0x05030A && pixel != 0x05030A) {
        return 1;
      }
      black = 0;
    }
  }
  return 0;
}
