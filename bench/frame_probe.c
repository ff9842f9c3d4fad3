/* Waits until the screen shows the built-in page and prints the CLOCK_MONOTONIC time (seconds)
 * at which it first did. "Shows the page": somewhere on the root window, a horizontal run of at
 * least 40 pixels of the page's background #05030A and one of at least 40 pure-black pixels (the
 * disc). Neither an empty X screen, nor a window still being set up, nor a browser's chrome has
 * both. Exit status 1 on timeout.
 *   usage: frame-probe TIMEOUT_MS */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int has_run(XImage* image, unsigned long colour, int length) {
  for (int y = 0; y < image->height; y += 2) {
    int run = 0;
    for (int x = 0; x < image->width; ++x) {
      run = (XGetPixel(image, x, y) & 0xFFFFFF) == colour ? run + 1 : 0;
      if (run >= length) return 1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: frame-probe TIMEOUT_MS\n");
    return 2;
  }
  const double deadline = now() + atof(argv[1]) / 1000.0;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) return 2;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  while (now() < deadline) {
    XImage* image = XGetImage(display, root, 0, 0, (unsigned)attributes.width,
                              (unsigned)attributes.height, AllPlanes, ZPixmap);
    const double taken = now();
    if (image != NULL) {
      const int shown = has_run(image, 0x05030A, 40) && has_run(image, 0x000000, 40);
      XDestroyImage(image);
      if (shown) {
        printf("%.6f\n", taken);
        return 0;
      }
    }
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  return 1;
}
