/* Precise timestamps of what happens on the X display, for the benchmarks.
 *
 *   x11-probe frame TIMEOUT_MS
 *     Waits until the screen shows the built-in page and prints the CLOCK_MONOTONIC time (s) at
 *     which it first did. It looks at the screen only when the X server reports a drawing.
 *     "Shows the page": see shows_page. Neither an empty X screen, nor a window still being set
 *     up, nor a browser's chrome does. Exit status 1 on timeout.
 *   x11-probe click X Y
 *     Clicks the first mouse button at root position X, Y and prints the CLOCK_REALTIME time (s)
 *     at which the X server had the click (comparable with tcpdump's timestamps).
 *   x11-probe fps WINDOW SECONDS
 *     Counts the updates drawn into the window (X Damage reports) over SECONDS and prints them
 *     per second: the frames that actually reach the screen.
 *   x11-probe frames WINDOW SECONDS
 *     The time between the updates drawn into the window over SECONDS (X Damage reports; reports
 *     less than 4 ms apart count as one update): "FRAMES MEDIAN_MS P95_MS MAX_MS".
 *   x11-probe timeline TIMEOUT_MS UNTIL [COLOUR]
 *     Follows the next top-level window that is mapped and prints, each once, the CLOCK_MONOTONIC
 *     time (s) of: "mapped" (its window is mapped), "frame" (the first drawing in it of any kind,
 *     the X server's fill of its background included), "page" (it shows the built-in page, see
 *     shows_page) and "game" (at least 2000 of its pixels are COLOUR, hex RRGGBB). Ends once
 *     UNTIL ("page" or "game") is seen; exit status 1 on timeout. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "page_pixels.h"

static double clock_seconds(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double now(void) {
  return clock_seconds(CLOCK_MONOTONIC);
}

static int click(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False); /* the server has both events when this returns */
  printf("%.6f\n", clock_seconds(CLOCK_REALTIME));
  return 0;
}

static int frame(Display* display, double timeout_ms) {
  const double deadline = now() + timeout_ms / 1000.0;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  /* The screen is read only after the X server reports that something was drawn (XDamage), so a
   * probe waiting on a loaded machine takes no CPU from what it measures. */
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) return 2;
  Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
  XSync(display, False);
  int drawn = 1; /* look once at the start */
  while (now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == event_base + XDamageNotify) drawn = 1;
    }
    if (drawn) {
      drawn = 0;
      XDamageSubtract(display, damage, None, None);
      XImage* image = XGetImage(display, root, 0, 0, (unsigned)attributes.width,
                                (unsigned)attributes.height, AllPlanes, ZPixmap);
      const double taken = now();
      if (image != NULL) {
        const int shown = shows_page(image, 40);
        XDestroyImage(image);
        if (shown) {
          printf("%.6f\n", taken);
          XDamageDestroy(display, damage);
          return 0;
        }
      }
    }
    struct pollfd entry = {ConnectionNumber(display), POLLIN, 0};
    poll(&entry, 1, 20);
  }
  XDamageDestroy(display, damage);
  return 1;
}

static int fps(Display* display, Window window, double seconds) {
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) return 2;
  Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  XSync(display, False);
  const double end = now() + seconds;
  long frames = 0;
  while (now() < end) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == event_base + XDamageNotify) {
        ++frames;
        /* Re-arm: the next drawing is reported as a new update. */
        XDamageSubtract(display, damage, None, None);
      }
    }
    struct pollfd entry = {ConnectionNumber(display), POLLIN, 0};
    poll(&entry, 1, 10);
  }
  XDamageDestroy(display, damage);
  printf("%.2f\n", (double)frames / seconds);
  return 0;
}

static int compare_doubles(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static int frames(Display* display, Window window, double seconds) {
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) return 2;
  Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  XSync(display, False);
  const double end = now() + seconds;
  const size_t room = (size_t)(seconds * 1000.0) + 16;
  double* gaps = malloc(room * sizeof(double));
  if (gaps == NULL) return 2;
  size_t count = 0;
  double last = 0;
  while (now() < end) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != event_base + XDamageNotify) continue;
      XDamageSubtract(display, damage, None, None);
      const double at = now();
      if (last != 0 && at - last < 0.004) continue; /* the same update, in parts */
      if (last != 0 && count < room) gaps[count++] = (at - last) * 1000.0;
      last = at;
    }
    struct pollfd entry = {ConnectionNumber(display), POLLIN, 0};
    poll(&entry, 1, 2);
  }
  XDamageDestroy(display, damage);
  if (count == 0) {
    printf("0 0 0 0\n");
  } else {
    qsort(gaps, count, sizeof(double), compare_doubles);
    printf("%zu %.1f %.1f %.1f\n", count + 1, gaps[count / 2], gaps[(count * 95) / 100],
           gaps[count - 1]);
  }
  free(gaps);
  return 0;
}

/* The client window inside a window manager's frame: the largest descendant that is mapped. */
static Window client_of(Display* display, Window frame) {
  Window root_return, parent, *children = NULL;
  unsigned count = 0, best_area = 0;
  Window best = frame;
  if (!XQueryTree(display, frame, &root_return, &parent, &children, &count)) return frame;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    const unsigned area = (unsigned)a.width * (unsigned)a.height;
    if (area > best_area) {
      best_area = area;
      best = children[i];
    }
  }
  if (children) XFree(children);
  return best;
}

static int count_colour(XImage* image, unsigned long colour) {
  int found = 0;
  for (int y = 0; y < image->height; y += 2) {
    for (int x = 0; x < image->width; x += 2) {
      if ((XGetPixel(image, x, y) & 0xFFFFFF) == colour) ++found;
    }
  }
  return found * 4;
}

/* A window read while it is still being set up (or already gone) is an error the timeline
 * outlives: it only looks again at the next drawing. */
static int ignore_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static int timeline(Display* display, double timeout_ms, const char* until, unsigned long colour) {
  XSetErrorHandler(ignore_error);
  const double deadline = now() + timeout_ms / 1000.0;
  Window root = DefaultRootWindow(display);
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) return 2;
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  Window frame = None, client = None;
  Damage damage = None;
  double mapped = 0, frame_at = 0, page_at = 0, game_at = 0;
  int drawn = 0;
  while (now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && frame == None && event.xmap.event == root) {
        mapped = now();
        printf("mapped %.6f\n", mapped);
        frame = event.xmap.window;
        drawn = 1;
      } else if (event.type == event_base + XDamageNotify) {
        drawn = 1;
      }
    }
    if (frame != None && client == None) {
      /* The application's window, once the window manager has put it in its frame. The screen is
       * watched (the web engine may draw into windows of its own inside it) and read where the
       * window is. */
      Window inside = client_of(display, frame);
      /* A window the window manager did not put in a frame of its own is the client itself. */
      if (inside == frame && now() - mapped > 0.1) inside = None;
      if (inside != frame) {
        client = inside == None ? frame : inside;
        damage = XDamageCreate(display, root, XDamageReportNonEmpty);
        drawn = 1; /* look once: it may have been drawn before the damage was asked for */
      }
    }
    if (drawn && client != None) {
      drawn = 0;
      const double seen = now();
      XDamageSubtract(display, damage, None, None);
      XWindowAttributes a;
      XImage* image = NULL;
      int x = 0, y = 0;
      Window child;
      if (XGetWindowAttributes(display, client, &a) && a.map_state == IsViewable &&
          XTranslateCoordinates(display, client, root, 0, 0, &x, &y, &child)) {
        image = XGetImage(display, root, x, y, (unsigned)a.width, (unsigned)a.height, AllPlanes,
                          ZPixmap);
      }
      if (image != NULL) {
        if (frame_at == 0) {
          frame_at = seen;
          printf("frame %.6f\n", frame_at);
        }
        if (page_at == 0 && shows_page(image, 40)) {
          page_at = seen;
          printf("page %.6f\n", page_at);
        }
        if (game_at == 0 && colour != 0 && count_colour(image, colour) >= 2000) {
          game_at = seen;
          printf("game %.6f\n", game_at);
        }
        XDestroyImage(image);
        fflush(stdout);
        if ((strcmp(until, "page") == 0 && page_at != 0) ||
            (strcmp(until, "game") == 0 && game_at != 0)) {
          XDamageDestroy(display, damage);
          return 0;
        }
      }
    }
    struct pollfd entry = {ConnectionNumber(display), POLLIN, 0};
    poll(&entry, 1, 5);
  }
  if (damage != None) XDamageDestroy(display, damage);
  return 1;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) return 2;
  if (argc == 3 && strcmp(argv[1], "frame") == 0) return frame(display, atof(argv[2]));
  if (argc == 4 && strcmp(argv[1], "click") == 0)
    return click(display, atoi(argv[2]), atoi(argv[3]));
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "timeline") == 0) {
    return timeline(display, atof(argv[2]), argv[3], argc == 5 ? strtoul(argv[4], NULL, 16) : 0);
  }
  if (argc == 4 && strcmp(argv[1], "fps") == 0) {
    return fps(display, (Window)strtoul(argv[2], NULL, 0), atof(argv[3]));
  }
  if (argc == 4 && strcmp(argv[1], "frames") == 0) {
    return frames(display, (Window)strtoul(argv[2], NULL, 0), atof(argv[3]));
  }
  fprintf(stderr,
          "usage: x11-probe frame TIMEOUT_MS | click X Y | fps WINDOW SECONDS |"
          " frames WINDOW SECONDS |"
          " timeline TIMEOUT_MS page|game [RRGGBB]\n");
  return 2;
}
