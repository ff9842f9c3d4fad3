#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "common/gobject_ptr.h"
#include "events/event_queue.h"
#include "ui/game_view.h"

inline constexpr const char* WINDOW_TITLE = "TARVIK : KORVO";
inline constexpr int DEFAULT_WINDOW_WIDTH = 1280, DEFAULT_WINDOW_HEIGHT = 820;
inline constexpr int MIN_WINDOW_WIDTH = 820, MIN_WINDOW_HEIGHT = 560;

// The program's one top-level window and the box that receives the web view. GTK owns the
// window (a toplevel); it lives until the process ends or start-up gives up.
struct MainWindow {
  GtkWidget* window = nullptr;
  GtkWidget* content_box = nullptr;
};

// Initialises GTK with the whole argument vector (GTK takes its own options out), takes the
// default main context and registers a GtkApplication that does not take its name on the bus (the
// data directory's lock keeps one start per directory). Starts following the desktop's colour
// scheme. Fatal on any failure.
GObjectPtr<GtkApplication> create_application(int& argc, char**& argv);

// The window's own background is the page's colour, not the theme's, from before GTK's first
// frame on. Realizes the window.
void paint_page_background(const MainWindow& main_window);

// Builds and shows the window, still empty, in full screen if asked; `before_shown` gets it
// realized, before the window system shows it. Its close button queues a close request; an
// activation of the application after the program's own (a second start's) brings it to the
// front.
MainWindow create_main_window(GtkApplication* application, std::shared_ptr<EventQueue> queue,
                              bool full_screen,
                              const std::function<void(const MainWindow&)>& before_shown = {});

// The window's number on the X server; 0 on another window system.
unsigned long window_number(const MainWindow& main_window);

// F11 toggles the window's full screen, or leaves a page's own full screen; the page never sees it.
void connect_window_keys(const MainWindow& main_window, GameView& game_view);
