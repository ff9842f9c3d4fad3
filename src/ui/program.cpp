#include "ui/program.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "common/stderr_line.h"
#include "desktop/data_directory.h"
#include "desktop/instance_lock.h"
#include "desktop/session_bus.h"
#include "engine/engine_environment.h"
#include "engine/failure_report.h"
#include "net/connectivity.h"
#include "net/network_watch.h"
#include "page/language.h"
#include "ui/application.h"
#include "ui/first_look.h"
#include "ui/game_view.h"
#include "ui/second_start.h"

std::variant<std::unique_ptr<Program>, int> Program::start(int argc, char** argv) {
  const Language language = detect_language();
  // From the environment as the player set it, before the program exports anything of its own.
  const StartupDecision startup = decide_startup(
      this_process_facts(std::span<char* const>(argv, static_cast<std::size_t>(argc))));
  export_engine_environment(startup);
  const DataDirectory data_directory = prepare_data_directory();
  // The locale as GTK would set it, set before a second thread exists: GTK's start leaves it
  // alone then (setlocale is not safe beside other threads).
  setlocale(LC_ALL, "");
  gtk_disable_setlocale();
  // Kept for the program's life: a probe still waiting on a silent bus is not waited for.
  auto session_bus = std::make_unique<SessionBusProbe>();
  // The page's look for the window's first frame, read and painted while GTK starts.
  std::future<std::optional<FirstLookPictures>> kept_look =
      std::async(std::launch::async, [directory = data_directory.path, language] {
        return directory ? load_first_look(*directory, language) : std::nullopt;
      });
  // One start per data directory: a second one brings this one's window to the front instead.
  InstanceLock lock =
      data_directory.path ? InstanceLock::take(*data_directory.path) : InstanceLock();
  if (session_bus->wait(SessionBusProbe::LIMIT) == SessionBusProbe::Outcome::Silent) {
    // The threads beside this one (the look's reading) read no environment.
    stop_using_session_bus();
    write_stderr_line("tarvik-korvo: the session bus does not answer; going on without it");
  }
  if (lock.state() == InstanceLock::State::Busy &&
      hand_over_to_running_start(
          lock, session_bus->connection(), language,
          display_option(std::span<char* const>(argv, static_cast<std::size_t>(argc))), argc,
          argv) == HandOver::Done) {
    return int{EXIT_SUCCESS};
  }
  if (lock.state() == InstanceLock::State::Unavailable && lock.error() != 0) {
    write_stderr_line("tarvik-korvo: cannot lock " + *data_directory.path + " (" +
                      g_strerror(lock.error()) + "); a second start would open a second window");
  }
  GObjectPtr<GtkApplication> application = create_application(argc, argv);
  // While the window is made: the driver for the web engine's start after it, and the picture of
  // the page on the X server.
  load_graphics_driver_early();
  std::shared_ptr<const FirstLookPictures> look_pictures;
  if (std::optional<FirstLookPictures> read = kept_look.get()) {
    look_pictures = std::make_shared<const FirstLookPictures>(std::move(*read));
  }
  PictureUploadPtr look_upload = upload_picture(look_pictures, gdk_display_get_default());
  GDBusConnection* application_bus =
      g_application_get_dbus_connection(G_APPLICATION(application.get()));
  (void)lock.publish(this_start(application_bus, 0));
  auto queue = std::make_shared<EventQueue>();
  const AppEventPoster poster(queue);
  // The page's look from the window's first frame, before the web engine is even started.
  std::unique_ptr<FirstLook> first_look;
  const MainWindow main_window = create_main_window(
      application.get(), queue, startup.full_screen, [&](const MainWindow& window) {
        first_look = std::make_unique<FirstLook>(window.content_box, data_directory.path, language,
                                                 look_pictures, std::move(look_upload));
        first_look->dress(window.window);
      });
  // On the screen now, with the page's look as its background: the web engine's start below
  // keeps the main thread a while.
  gdk_display_flush(gtk_widget_get_display(main_window.window));
  (void)lock.publish(this_start(application_bus, window_number(main_window)));
  const RetryFlag retry = std::make_shared<std::atomic<bool>>(false);
  const RenderPath render_path = startup.render_path;

  GameViewResult created = create_game_view(
      GTK_BOX(main_window.content_box), data_directory.path, language,
      [retry, queue](std::string_view body) {
        handle_page_message(*retry, body);
        post_page_request(*queue, body);
      },
      poster, render_path, memory_bound_for(physical_memory_mib()));
  if (!created.view) {
    report_view_failure(created.error);
    first_look.reset();  // before the window it draws on
    gtk_widget_destroy(main_window.window);
    gdk_display_flush(gdk_display_get_default());  // gone from the screen now, not at exit
    return int{EXIT_SUCCESS};
  }

  first_look->hold_drawing(GTK_WIDGET(created.view->web_view()), [view = created.view.get()] {
    const RingLayer* ring = view->ring_layer();
    return ring != nullptr && ring->hole().has_value();
  });
  created.view->on_page_begun(
      [look = first_look.get()](bool web_page) { look->page_begun(web_page); });
  first_look->hold_page_still(created.view->web_view());
  created.view->on_page_on_screen([look = first_look.get(), view = created.view.get(), queue] {
    look->end();
    const RingLayer* ring = view->ring_layer();
    look->keep_picture(view->web_view(), ring != nullptr ? ring->hole() : std::nullopt);
    // Pushed without a wake-up: the view says so inside a main iteration.
    (void)queue->push(LoopEvent::PageOnScreen{});
  });
  connect_window_keys(main_window, *created.view);
  auto idle_inhibitor =
      std::make_unique<IdleInhibitor>(application.get(), GTK_WINDOW(main_window.window));
  created.view->on_page_shown([inhibitor = idle_inhibitor.get()](bool web_page) {
    inhibitor->set_web_page_shown(web_page);
  });
  auto gamepads =
      std::make_unique<GamepadWatch>([inhibitor = idle_inhibitor.get(), queue,
                                      window = GTK_WINDOW(main_window.window)](PadUse use) {
        if (use.play) inhibitor->pad_used();
        // The built-in page's button, by the pads of the window the player is at. Pushed without a
        // wake-up: pad events arrive inside a main iteration.
        if (use.confirm && gtk_window_is_active(window)) {
          (void)queue->push(LoopEvent::PadConfirm{std::chrono::steady_clock::now()});
        }
        if (use.back && gtk_window_is_active(window)) (void)queue->push(LoopEvent::PadBack{});
      });
  auto site_bar = std::make_unique<SiteBarWidget>(GTK_BOX(main_window.content_box),
                                                  created.view->stage(), language);
  watch_network_changes(retry);
  // The host is probed while the web process the view's first load started comes up (it takes
  // longer than a probe): the game is asked for as soon as the view can load it.
  start_connectivity_checker(poster, retry);
  // A request from before a restart (a "Try again" on a page long gone) must not cut the
  // restarted checker's first wait short.
  auto restart_checker = [poster, retry](FirstCheck first) {
    retry->store(false);
    return try_start_connectivity_checker(poster, retry, first);
  };
  // With no picture for the page, the engine's own page comes before the game.
  const bool page_first = !first_look->stands_in();
  // The ring stood while the program started; from now on it turns, and the built-in page's
  // ring goes on from there.
  const gint64 turning = first_look->start_turning();
  if (first_look->has_picture()) created.view->continue_ring_from(turning);
  return std::unique_ptr<Program>(new Program(
      MainLoopState{
          .application = std::move(application),
          .main_window = main_window,
          .game_view = std::move(created.view),
          .idle_inhibitor = std::move(idle_inhibitor),
          .gamepads = std::move(gamepads),
          .site_bar = std::move(site_bar),
          .first_look = std::move(first_look),
          .handler = HandlerState{.language = language, .built_in_page_first = page_first},
          .restart_checker = restart_checker,
          .check_now = [retry] { request_check_now(*retry); },
      },
      std::move(queue), std::move(lock), std::move(session_bus)));
}

Program::Program(MainLoopState state, std::shared_ptr<EventQueue> queue, InstanceLock lock,
                 std::unique_ptr<SessionBusProbe> session_bus)
    : lock_(std::move(lock)),
      session_bus_(std::move(session_bus)),
      state_(std::move(state)),
      queue_(std::move(queue)),
      loop_(std::make_unique<ProgramLoop>(state_, queue_)) {}

void Program::release_view() {
  loop_.reset();
  state_.game_view.reset();  // destroys the web view widget
  state_.gamepads.reset();
  state_.idle_inhibitor.reset();
}

Program::~Program() {
  release_view();
  state_.site_bar.reset();
  state_.first_look.reset();  // before the window it draws on
  if (state_.main_window.window != nullptr) gtk_widget_destroy(state_.main_window.window);
  // The end that matches the start its registration began, as g_application_run would emit it:
  // GTK lets go of the application's own references and leaves the bus.
  g_signal_emit_by_name(state_.application.get(), "shutdown");
  state_.application.reset();
}

void Program::run_to_exit() {
  while (turn()) {
  }
  release_view();
  std::exit(EXIT_SUCCESS);
}
