#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "app/event_handler.h"
#include "page/language.h"

// The window's bar above the web view while another site than the game's is on it: that site's
// host, "Not secure" where its connection is not private, and the button back to the game. A
// widget of the window, not of the page: no page can hide or imitate it. It takes its height from
// the page instead of covering any of it, follows the desktop's colour scheme, stays in the
// window's full screen (a handheld's only way back) and hides while a page is in its own. Main
// thread; GTK owns the widgets (the window's).
class SiteBarWidget {
 public:
  // Packed at the top of `content_box`, in the built-in page's language.
  SiteBarWidget(GtkBox* content_box, Language language);
  // Runs when the player asks to go back to the game (the button, by click, tap or key).
  void on_back(std::function<void()> back) { back_ = std::move(back); }
  SiteBarWidget(const SiteBarWidget&) = delete;
  SiteBarWidget& operator=(const SiteBarWidget&) = delete;

  // What the bar says now (the handler's decision), and whether a page is in its own full screen.
  void show(const SiteBar& bar);
  void set_page_fullscreen(bool fullscreen);

  GtkWidget* widget() const { return bar_; }
  GtkWidget* button() const { return button_; }

 private:
  void apply();
  static void on_clicked(GtkButton*, gpointer self);

  GtkWidget* bar_ = nullptr;
  GtkWidget* host_ = nullptr;
  GtkWidget* not_secure_ = nullptr;
  GtkWidget* button_ = nullptr;
  SiteBar shown_;
  bool page_fullscreen_ = false;
  std::function<void()> back_;
};
