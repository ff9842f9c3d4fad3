// Screenshots of the built-in page on both rendering paths at the same animation phase, and how
// far they differ.
//   usage: page-shots OUT_DIR
// Writes OUT_DIR/<state>-<path>.png (state checking or offline, path cpu or default) and prints,
// per state, the share of pixels that differ by more than 8/255 in some channel and the largest
// difference of any channel.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "ui/application.h"
#include "events/event_queue.h"
#include "page/offline_page.h"
#include "ui/game_view.h"

namespace {

using Clock = std::chrono::steady_clock;

void run_for(std::chrono::milliseconds duration) {
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
}

bool evaluate(WebKitWebView* view, const char* script) {
  bool done = false;
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!done && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  return done;
}

GdkPixbuf* shoot(PageState state, RenderPath path) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  GameViewResult created = create_game_view(
      GTK_BOX(box), g_get_tmp_dir(), Language::English, [](std::string_view) {},
      AppEventPoster(std::make_shared<EventQueue>()), path);
  if (!created.view) return nullptr;
  // The ring the program draws, held at the page's moment.
  created.view->ring_layer()->hold_at(2.0);
  // The program's drawn ring on the CPU path, the web engine's own turned ring on its default.
  created.view->load_html(render_offline_page(
      Language::English, state, path == RenderPath::Cpu ? RingMotion::Drawn : RingMotion::Turned));
  run_for(std::chrono::milliseconds(3000));
  // Every animation held at the same moment: the ring 2 s into its turn, the dots likewise.
  evaluate(created.view->web_view(),
           "document.getAnimations().forEach(function(a) { a.pause(); a.currentTime = 2000; }); 0");
  run_for(std::chrono::milliseconds(1500));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(created.view->web_view()));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                               gdk_window_get_height(surface));
  created.view.reset();
  gtk_widget_destroy(window);
  run_for(std::chrono::milliseconds(200));
  return shot;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc != 2) {
    std::fprintf(stderr, "usage: page-shots OUT_DIR (on a display)\n");
    return 2;
  }
  const std::string out = argv[1];
  for (PageState state : {PageState::Checking, PageState::Offline}) {
    const std::string name(page_state_class(state));
    GdkPixbuf* cpu = shoot(state, RenderPath::Cpu);
    GdkPixbuf* gl = shoot(state, RenderPath::WebKitDefault);
    if (cpu == nullptr || gl == nullptr) return 1;
    gdk_pixbuf_save(cpu, (out + "/" + name + "-cpu.png").c_str(), "png", nullptr, nullptr);
    gdk_pixbuf_save(gl, (out + "/" + name + "-default.png").c_str(), "png", nullptr, nullptr);
    const int width = std::min(gdk_pixbuf_get_width(cpu), gdk_pixbuf_get_width(gl));
    const int height = std::min(gdk_pixbuf_get_height(cpu), gdk_pixbuf_get_height(gl));
    const int channels_a = gdk_pixbuf_get_n_channels(cpu),
              channels_b = gdk_pixbuf_get_n_channels(gl);
    long off = 0;
    int largest = 0;
    for (int y = 0; y < height; ++y) {
      const guchar* a = gdk_pixbuf_get_pixels(cpu) + y * gdk_pixbuf_get_rowstride(cpu);
      const guchar* b = gdk_pixbuf_get_pixels(gl) + y * gdk_pixbuf_get_rowstride(gl);
      for (int x = 0; x < width; ++x) {
        int worst = 0;
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(a[x * channels_a + c] - b[x * channels_b + c]));
        off += worst > 8;
        largest = std::max(largest, worst);
      }
    }
    std::printf("%s %.5f %d\n", name.c_str(),
                static_cast<double>(off) / (width * static_cast<double>(height)), largest);
    g_object_unref(cpu);
    g_object_unref(gl);
  }
  return 0;
}
