#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/gobject_ptr.h"
#include "common/one_shot_timer.h"
#include "page/first_look_record.h"
#include "ui/ring_layer.h"

// The kept picture put on the X server by a connection and a thread of its own while GTK makes
// the window, so that the window's own connection (the main thread's) only names it as the
// window's background.
class PictureUpload;
struct EndPictureUpload {
  void operator()(PictureUpload* upload) const;
};
using PictureUploadPtr = std::unique_ptr<PictureUpload, EndPictureUpload>;
// Starts it for the windows of `display`; nothing on another window system, or with no picture.
PictureUploadPtr upload_picture(std::shared_ptr<const FirstLookPictures> kept, GdkDisplay* display);

// The window's first frames, before the web engine has put anything on the screen: the picture of
// the built-in page that the engine painted on an earlier start, where it was painted for the
// window's size and scale and the page's language and text (page/first_look_record.h), with the
// page's ring over its hole as the program turns it on the engine's page later. It stays until
// the engine shows a page of its own (the built-in page, its ring going on from the same turn, or
// the game, however long its server takes), so the hand-over shows no jump. When none fits, the
// window shows the page's background colour until the engine's page, which then comes before the
// game (the handler's FIRST_PAGE_WAIT), and the engine paints a picture of that page for the next
// start as soon as it is on the screen, before the game is asked for. Main thread.
class FirstLook {
 public:
  // Over `widget` (the window's content box), with what was read from `directory` (none: nothing
  // is kept or shown), and its upload if one was started.
  FirstLook(GtkWidget* widget, std::optional<std::string> directory, Language language,
            std::shared_ptr<const FirstLookPictures> kept, PictureUploadPtr upload = nullptr);
  // The most the window waits for the upload before it sends the picture itself.
  static constexpr std::chrono::milliseconds UPLOAD_LIMIT{100};
  ~FirstLook();
  FirstLook(const FirstLook&) = delete;
  FirstLook& operator=(const FirstLook&) = delete;

  // Whether the picture is over the window now, or would be at the next frame.
  bool showing() const;
  // Whether a picture was read (it shows where it fits the window).
  bool has_picture() const { return picture_ != nullptr; }
  // Puts the picture, the ring at its first angle, in the window system's own background of
  // `window` (realized, not yet shown), where it fits the window's size: the window system shows
  // it the moment the window appears, before GTK draws anything, and while the program is busy
  // starting the web engine. Until GTK's first frame.
  void dress(GtkWidget* window);
  // Whether GTK has drawn the window's first frame.
  bool drawn() const { return first_frame_; }
  // The ring starts turning now (until now it stood still, the program being busy starting).
  // The time (monotonic, µs) it turns from, for the engine's page to go on with.
  gint64 start_turning();
  // When its ring turns from (monotonic, µs); 0 while it stands.
  gint64 turning_since() const { return origin_; }
  // The web view under the picture (or, without one, under the page's colour) is not drawn until
  // its web process has begun a page: a view drawn before makes the web engine wait for that
  // process in the main thread at each frame.
  // `ring_shown` says whether the view turns a ring of its own over the page now.
  void hold_drawing(GtkWidget* view, std::function<bool()> ring_shown = {});
  // Its web process has begun a page: the view draws again (under the picture). A web page's
  // frames show as they come: the picture goes under the view, where it shows, its ring turning,
  // wherever the view has nothing of its own yet.
  void page_begun(bool web_page);
  // A page of the web engine is on the screen: the picture goes under the view (the built-in
  // page's, its ring the view's own now), where the view has nothing yet (the engine's frame
  // reaches the window a little after its page says it is on the screen); a second later, it is
  // gone.
  void end();
  static constexpr std::chrono::milliseconds UNDER_AFTER_END{1000};
  // Whether a kept picture is the window's look from its first frame (it fits the window as it is
  // made), so nothing needs the engine's page before the game.
  bool stands_in() const { return stands_in_; }
  // At a start that keeps a picture for the next (none fits this one's first frame): the engine's
  // page is painted with its dots still, as in its first frame, until that picture is taken.
  void hold_page_still(WebKitWebView* view);
  // A page is on the screen in `view`, the built-in page's hole at `hole` (nothing: a web page):
  // when the kept picture does not fit this start's first frame, the engine paints one of the
  // waiting page for the next start at once, before the game is asked for (nothing of the game's
  // is drawn meanwhile): from the screen, or, where the offline page came first, out of sight
  // beside the view. Once per start; nothing when the game came first.
  void keep_picture(WebKitWebView* view, const std::optional<HoleSpot>& hole);

  // Holds the ring at `seconds` into its turns (screenshots and tests).
  void hold_at(double seconds) { held_at_ = seconds; }

 private:
  struct Picture;
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);
  void under_dialogs(GtkWidget* view);
  void paint_under(GtkWidget* view, cairo_t* cr) const;
  bool fits() const;
  void paint_hole(cairo_t* cr) const;
  void go_under();
  void gone();
  static gboolean on_tick(GtkWidget* widget, GdkFrameClock*, gpointer self);
  void undress();
  void snapshot(WebKitWebView* view);
  void paint_out_of_sight(WebKitWebView* beside);
  static void on_capture_loaded(WebKitWebView* capture, WebKitLoadEvent event, gpointer self);
  void hole_found(WebKitWebView* capture, const std::string& hole);
  void painted(cairo_surface_t* surface);
  void let_page_move();
  void close_capture();

  GtkWidget* widget_;
  std::optional<std::string> directory_;
  Language language_;
  std::unique_ptr<Picture> picture_;  // the kept one
  // Held: over the view, whose own drawing is held back until its web process has begun a page.
  enum class Mode { Held, Over, Under, Gone };
  Mode mode_ = Mode::Over;
  bool over() const { return mode_ == Mode::Held || mode_ == Mode::Over; }
  GtkWidget* view_ = nullptr;  // the web view, while it is there
  std::function<bool()> ring_shown_;
  OneShotTimer under_timer_;
  GtkWidget* dressed_ = nullptr;  // the window whose background is the picture
  bool first_frame_ = false;
  // The first frame's size and scale: what the next start will look like.
  int width_ = 0, height_ = 0, scale_ = 1;
  gint64 origin_ = 0;  // when the ring turns from; 0 while it stands
  std::optional<double> held_at_;
  guint tick_ = 0;
  bool stands_in_ = false;
  bool keeping_ = false;
  GObjectPtr<WebKitUserContentManager> still_in_;  // holds the page's dots still
  WebKitUserStyleSheet* still_ = nullptr;
  GtkWidget* capture_window_ = nullptr;  // the waiting page out of sight, while it is painted
  FirstLookRecord kept_;
  // Cancelled when the look goes: the engine's answers to it (a snapshot, a script's result).
  GObjectPtr<GCancellable> gone_ = adopt(g_cancellable_new());
};
