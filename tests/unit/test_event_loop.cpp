// The main loop's decisions: what the view loads for each sequence of events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/event_handler.h"
#include "config.h"
#include "page/offline_page.h"

namespace {

struct Load {
  std::string kind;  // "url" or "html"
  std::string text;
  bool operator==(const Load&) const = default;
};

void PrintTo(const Load& load, std::ostream* out) {
  *out << load.kind << ":" << (load.kind == "html" ? "<page>" : load.text);
}

struct RecordingView final : PageLoader {
  std::vector<Load> loads;
  void load_url(const std::string& url) override { loads.push_back({"url", url}); }
  void load_html(const std::string& html) override { loads.push_back({"html", html}); }
};

const std::string kGame(GameUrl);

struct Case {
  const char* name;
  std::vector<AppEvent> events;
  std::vector<Load> expected;
};

AppEvent open(const char* url) { return AppEvent::OpenUrl{url}; }

TEST(EventHandler, LoadsWhatEachSequenceOfEventsAsksFor) {
  const std::string kOfflinePage = render_offline_page(Language::Turkish, PageState::Offline);
  const AppEvent online = AppEvent::Online{}, offline = AppEvent::Offline{};
  const std::vector<Case> cases = {
      {"online", {online}, {{"url", kGame}}},
      {"online twice loads the game once", {online, online}, {{"url", kGame}}},
      {"offline after the game changes nothing", {online, offline}, {{"url", kGame}}},
      {"offline thrice then online",
       {offline, offline, offline, online},
       {{"html", kOfflinePage}, {"url", kGame}}},
      {"https address", {open("https://example.test/a")}, {{"url", "https://example.test/a"}}},
      {"http address", {open("http://example.test/")}, {{"url", "http://example.test/"}}},
      {"the prefix alone passes", {open("http")}, {{"url", "http"}}},
      {"capital scheme dropped", {open("HTTPS://example.test/")}, {}},
      {"short, empty, mailto and about dropped",
       {open("htt"), open(""), open("mailto:a@example.test"), open("about:blank")},
       {}},
      {"address while checking, then the game replaces it",
       {open("https://example.test/x"), online},
       {{"url", "https://example.test/x"}, {"url", kGame}}},
      {"offline page is not reloaded after an address",
       {offline, open("https://example.test/y"), offline},
       {{"html", kOfflinePage}, {"url", "https://example.test/y"}}},
      {"address after the game still loads",
       {online, open("https://example.test/z")},
       {{"url", kGame}, {"url", "https://example.test/z"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerState state{.language = Language::Turkish};
    RecordingView view;
    for (const AppEvent& event : c.events) {
      LoopControl control = LoopControl::Exit;
      handle_loop_event(state, view, LoopEvent::App{event}, control);
      EXPECT_EQ(control, LoopControl::Wait);
    }
    EXPECT_EQ(view.loads, c.expected);
  }
}

TEST(EventHandler, CloseRequestAsksTheLoopToExitAndOtherNotificationsDoNothing) {
  HandlerState state;
  RecordingView view;
  LoopControl control = LoopControl::Exit;
  handle_loop_event(state, view, LoopEvent::Other{}, control);
  EXPECT_EQ(control, LoopControl::Wait);
  handle_loop_event(state, view, LoopEvent::CloseRequested{}, control);
  EXPECT_EQ(control, LoopControl::Exit);
  EXPECT_TRUE(view.loads.empty());
  EXPECT_FALSE(state.game_loaded);
  EXPECT_FALSE(state.offline_page_shown);
}

TEST(EventLoop, HandlesEventsQueuedBeforeItStartsAndStopsAtTheCloseRequest) {
  auto queue = std::make_shared<EventQueue>();
  AppEventPoster poster(queue);
  ASSERT_TRUE(poster.post(AppEvent::Online{}));  // queued during start-up
  HandlerState state;
  RecordingView view;
  std::vector<bool> iterations;
  int round = 0;
  run_event_loop(*queue, state, view, [&](bool may_block) {
    iterations.push_back(may_block);
    // The window system delivers a close request in the third round, with events behind it.
    if (++round == 3) {
      queue->push(LoopEvent::CloseRequested{});
      poster.post(AppEvent::OpenUrl{"https://example.test/never"});
    }
  });
  EXPECT_EQ(view.loads, (std::vector<Load>{{"url", kGame}}));
  // Start notification, Online, one blocking wait on the empty queue, then the close request.
  EXPECT_EQ(iterations, (std::vector<bool>{false, false, true, false}));
  EXPECT_TRUE(queue->pop().has_value()) << "the address behind the close request stays unhandled";
}

}  // namespace
