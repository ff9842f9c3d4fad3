#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "rules/event_handler.h"
#include "page/language.h"

// The window's bar above the web view while a page that is not the game is on it (or a pop-up
// over it): that site's host, "Not secure" where its connection is not private, and the button
// back to the game. A widget of the window, not of the page: no page can hide or imitate it. It
// takes its height from the page instead of covering any of it, follows the desktop's colour
// scheme and stays in the window's full screen (a handheld's only way back). While such a page is
// in its own full screen, the bar steps aside and a notice over the page names the site and how
// to leave, for a few seconds. Shows what the handler decided (site_bar()). Main thread; GTK owns
// the widgets (the window's).
class SiteBarWidget {
 public:
  // Packed at the top of `content_box`, its notice on `stage` (over the page), in the built-in
  // page's language.
  SiteBarWidget(GtkBox* content_box, GtkOverlay* stage, Language language);
  // Runs when the player asks to go back to the game (the button, by click, tap or key).
  void on_back(std::function<void()> back) { back_ = std::move(back); }
  SiteBarWidget(const SiteBarWidget&) = delete;
  SiteBarWidget& operator=(const SiteBarWidget&) = delete;

  // What the bar and the notice say now (the handler's decision).
  void show(const SiteBar& bar);

  GtkWidget* widget() const { return bar_; }
  GtkWidget* button() const { return button_; }
  GtkWidget* notice() const { return notice_; }

 private:
  static void on_clicked(GtkButton*, gpointer self);

  GtkWidget* bar_ = nullptr;
  GtkWidget* host_ = nullptr;
  GtkWidget* not_secure_ = nullptr;
  GtkWidget* button_ = nullptr;
  GtkWidget* notice_ = nullptr;
  GtkWidget* notice_host_ = nullptr;
  SiteBar shown_;
  std::function<void()> back_;
};
