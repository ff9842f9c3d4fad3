/* What the program's window shows from the moment it appears, frame by frame.
 *
 *   frame-sampler PID TIMEOUT_MS [COLOUR]
 *
 * Waits for a window of process PID to be managed and viewable, then grabs its contents as fast
 * as it can until it shows the built-in page (and a few frames more), or TIMEOUT_MS pass. Prints
 * one line per grab: milliseconds since the window appeared, the share of light pixels (every
 * channel at least 200: GTK's light theme background is 246,245,244), the share of pixels of the
 * page's background #05030A (within 3 per channel), and 1 if the grab shows the page (see
 * page_pixels.h). With COLOUR (hex RRGGBB, a game's), it goes on until a grab has at least a
 * tenth of its pixels of that colour, and prints the share of them as a fifth column. Exit status
 * 1 if the window never appeared or never showed the page (or the colour, if given). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "page_pixels.h"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static void pause_ms(long ms) {
  struct timespec t = {0, ms * 1000000L};
  nanosleep(&t, NULL);
}

static unsigned long property_cardinal(Display* display, Window window, Atom name) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0, value = 0;
  unsigned char* data = NULL;
  if (XGetWindowProperty(display, window, name, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != NULL && count == 1) {
    value = *(unsigned long*)data;
  }
  if (data) XFree(data);
  return value;
}

/* A client window of `pid` that the window manager lists, or None. */
static Window find_window(Display* display, unsigned long pid) {
  Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = NULL;
  Window found = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 1024, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data != NULL) {
    Window* windows = (Window*)data;
    for (unsigned long i = 0; i < count && found == None; ++i) {
      if (property_cardinal(display, windows[i], pid_atom) == pid) found = windows[i];
    }
  }
  if (data) XFree(data);
  return found;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static int channel_near(unsigned long pixel, int shift, int value) {
  const int c = (int)((pixel >> shift) & 0xFF);
  return c >= value - 3 && c <= value + 3;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: frame-sampler PID TIMEOUT_MS [COLOUR]\n");
    return 2;
  }
  const int watch_colour = argc == 4;
  const unsigned long colour = watch_colour ? strtoul(argv[3], NULL, 16) : 0;
  int colour_seen = 0;
  const unsigned long pid = strtoul(argv[1], NULL, 10);
  const double deadline = now_ms() + atof(argv[2]);
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) return 2;
  XSetErrorHandler(ignore_errors); /* a window may go away between two requests */

  Window window = None;
  XWindowAttributes attributes;
  while (now_ms() < deadline) {
    window = find_window(display, pid);
    if (window != None && XGetWindowAttributes(display, window, &attributes) &&
        attributes.map_state == IsViewable) {
      break;
    }
    window = None;
    pause_ms(2);
  }
  if (window == None) return 1;
  const double appeared = now_ms();
  int page_frames = 0;
  while (now_ms() < deadline && (watch_colour ? colour_seen < 5 : page_frames < 5)) {
    if (!XGetWindowAttributes(display, window, &attributes)) break;
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width,
                              (unsigned)attributes.height, AllPlanes, ZPixmap);
    if (image == NULL) break;
    long light = 0, background = 0, total = 0, coloured = 0;
    for (int y = 0; y < image->height; y += 2) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
        ++total;
        if (((pixel >> 16) & 0xFF) >= 200 && ((pixel >> 8) & 0xFF) >= 200 && (pixel & 0xFF) >= 200)
          ++light;
        background +=
            channel_near(pixel, 16, 5) && channel_near(pixel, 8, 3) && channel_near(pixel, 0, 10);
        coloured += watch_colour && pixel == colour;
      }
    }
    const int page = shows_page(image, 40);
    XDestroyImage(image);
    page_frames += page;
    const double coloured_share = (double)coloured / (double)total;
    colour_seen += coloured_share >= 0.1;
    if (watch_colour) {
      printf("%.1f %.4f %.4f %d %.4f\n", now_ms() - appeared, (double)light / (double)total,
             (double)background / (double)total, page, coloured_share);
    } else {
      printf("%.1f %.4f %.4f %d\n", now_ms() - appeared, (double)light / (double)total,
             (double)background / (double)total, page);
    }
    fflush(stdout);
    pause_ms(5);
  }
  XCloseDisplay(display);
  return page_frames > 0 && (!watch_colour || colour_seen > 0) ? 0 : 1;
}
