#include "ui/application.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <utility>

#include "ui/color_scheme.h"
#include "desktop/window_icon.h"
#include "common/fatal_error.h"
#include "config.h"

namespace {

constexpr const char* GTK_FAILURE = "Failed to initialize gtk backend!";
constexpr GdkRGBA PAGE_BACKGROUND = {5 / 255.0, 3 / 255.0, 10 / 255.0, 1.0};  // #05030A

// The window already exists when the program activates its application itself, as its main
// loop starts. Any later activation comes from a second start (src/ui/second_start.h): the
// player asked for the game again, so its window comes to the front.
struct Presence {
  GtkWidget* window;
  bool started = false;
};

void on_activate(GApplication*, gpointer data) {
  auto& presence = *static_cast<Presence*>(data);
  if (!std::exchange(presence.started, true)) return;
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // Now, as the window system counts: the second start is the player's latest request, so the
  // window may take the focus from whatever has it.
  GdkWindow* surface = gtk_widget_get_window(presence.window);
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
#endif
  g_debug("another start asks for the window");
  gtk_window_present_with_time(GTK_WINDOW(presence.window), time);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& queue = *static_cast<std::shared_ptr<EventQueue>*>(data);
  // The main loop ends the process; GTK must neither hide nor destroy the window meanwhile.
  (void)queue->push(LoopEvent::CloseRequested{});
  return TRUE;
}

void set_window_icon(GtkWindow* window, RgbaImage icon) {
  const int rowstride =
      gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height);
  // The pixbuf takes the pixels over and frees them when it is finalised.
  auto* pixels = new std::vector<std::uint8_t>(std::move(icon.pixels));
  auto pixbuf = adopt(gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, rowstride,
      [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
      pixels));
  gtk_window_set_icon(window, pixbuf.get());
}

gboolean on_window_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_F11) return FALSE;
  if (event->type == GDK_KEY_PRESS) {
    auto& game_view = *static_cast<GameView*>(data);
    GtkWindow* window = GTK_WINDOW(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (game_view.page_fullscreen()) {
      game_view.leave_page_fullscreen();
    } else if (surface != nullptr &&
               (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN)) {
      gtk_window_unfullscreen(window);
    } else {
      gtk_window_fullscreen(window);
    }
  }
  return TRUE;  // browsers keep F11 for themselves, so no page expects to see it
}

}  // namespace

GObjectPtr<GtkApplication> create_application(int& argc, char**& argv) {
  // The desktop matches windows to the desktop entry by this name (WM_CLASS, Wayland app id).
  g_set_prgname(APP_ID);
  if (!gtk_init_check(&argc, &argv)) fatal_error(GTK_FAILURE, "Failed to initialize GTK");
  gdk_set_program_class(APP_ID);
  if (!g_main_context_acquire(g_main_context_default())) {
    fatal_error(GTK_FAILURE, "the default main context is owned by another thread");
  }

  // No name is taken on the bus: one start per data directory is kept by the directory's lock
  // (view/instance_lock.h), and a second start finds this one's connection there. The id names
  // the program to the session manager when it keeps the screen awake, and the object a second
  // start activates.
  auto application = adopt(gtk_application_new(APP_ID, G_APPLICATION_NON_UNIQUE));
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(G_APPLICATION(application.get()), nullptr, &error)) {
    fatal_error(GTK_FAILURE, error != nullptr ? error->message : "registration failed");
  }
  follow_color_scheme();
  return application;
}

// Until the web process's first frame the window shows its own background: the page's colour,
// not the theme's (a light flash before a dark page, at every start). The theme keeps everything
// else, the title bar included.
void paint_page_background(const MainWindow& main_window) {
  auto css = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "window, box { background-color: #05030a; }", -1,
                                  nullptr);
  for (GtkWidget* widget : {main_window.window, main_window.content_box}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // And before GTK's own first frame, the window system fills the new window with its
  // background; there is no other call for that one.
  gtk_widget_realize(main_window.window);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(main_window.window), &PAGE_BACKGROUND);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

MainWindow create_main_window(GtkApplication* application, std::shared_ptr<EventQueue> queue,
                              bool full_screen,
                              const std::function<void(const MainWindow&)>& before_shown) {
  std::optional<RgbaImage> icon = load_window_icon();

  MainWindow main_window;
  main_window.window = GTK_WIDGET(g_object_new(GTK_TYPE_APPLICATION_WINDOW, "application",
                                               application, "accept-focus", TRUE, nullptr));
  GtkWindow* window = GTK_WINDOW(main_window.window);
  gtk_window_set_default_size(window, DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_deletable(window, TRUE);
  GdkGeometry geometry{};
  geometry.min_width = MIN_WINDOW_WIDTH;
  geometry.min_height = MIN_WINDOW_HEIGHT;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);

  main_window.content_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), main_window.content_box);
  gtk_window_set_title(window, WINDOW_TITLE);
  paint_page_background(main_window);
  if (full_screen) gtk_window_fullscreen(window);
  if (before_shown) before_shown(main_window);
  gtk_widget_set_visible(main_window.window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  gtk_widget_show_all(main_window.window);
  if (gtk_widget_get_window(main_window.window) == nullptr) {
    fatal_error("pencere açılamadı", "the window system did not create the window");
  }

  g_signal_connect_data(
      main_window.window, "delete-event", G_CALLBACK(on_delete_event),
      new std::shared_ptr<EventQueue>(std::move(queue)),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<EventQueue>*>(data); },
      G_CONNECT_DEFAULT);
  g_signal_connect_data(
      application, "activate", G_CALLBACK(on_activate), new Presence{main_window.window},
      [](gpointer data, GClosure*) { delete static_cast<Presence*>(data); }, G_CONNECT_DEFAULT);
  gtk_window_set_skip_taskbar_hint(window, FALSE);
  gtk_window_set_skip_pager_hint(window, FALSE);

  if (icon) set_window_icon(window, std::move(*icon));
  return main_window;
}

void connect_window_keys(const MainWindow& main_window, GameView& game_view) {
  // On the window, so the key is seen before the web view, which has the focus, gets it.
  g_signal_connect(main_window.window, "key-press-event", G_CALLBACK(on_window_key), &game_view);
  g_signal_connect(main_window.window, "key-release-event", G_CALLBACK(on_window_key), &game_view);
}

unsigned long window_number(const MainWindow& main_window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(main_window.window);
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) return GDK_WINDOW_XID(surface);
#endif
  (void)main_window;
  return 0;
}
