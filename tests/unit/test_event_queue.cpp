#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "events/deferred_events.h"
#include "events/event_queue.h"

namespace {

TEST(EventQueue, ManyProducersLoseNothingAndKeepEachProducersOrder) {
  constexpr int kProducers = 4, kEach = 20000;
  auto queue = std::make_shared<EventQueue>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([queue, p] {
      const AppEventPoster poster(queue);  // each thread its own copy
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(poster.post(AppEvent::OpenUrl{std::to_string(p) + ":" + std::to_string(i)}));
      }
    });
  }
  // Consume while the producers run.
  std::vector<int> next(kProducers, 0);
  int received = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
    std::optional<LoopEvent> event = queue->pop();
    if (!event) {
      std::this_thread::yield();
      continue;
    }
    const auto& url =
        std::get<AppEvent::OpenUrl>(std::get<LoopEvent::App>(event->value).event.value).url;
    const int producer = std::stoi(url.substr(0, url.find(':')));
    ASSERT_EQ(std::stoi(url.substr(url.find(':') + 1)), next[producer]) << "out of order: " << url;
    ++next[producer];
    ++received;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_FALSE(queue->pop().has_value());
}

TEST(EventQueue, PostingFailsOnceTheConsumerIsGone) {
  auto queue = std::make_shared<EventQueue>();
  const AppEventPoster poster(queue);
  ASSERT_TRUE(poster.post(AppEvent::Offline{}));
  queue->close();
  EXPECT_FALSE(queue->pop().has_value()) << "queued events are dropped with the consumer";
  EXPECT_FALSE(poster.post(AppEvent::Online{}));
  EXPECT_FALSE(queue->push(LoopEvent::CloseRequested{}));
  EXPECT_FALSE(queue->pop().has_value());
}

}  // namespace

namespace {

// The timers the handler sets, on a main context of the test's own: its iterations fire them, as
// the main loop's do.
TEST(DeferredEvents, EachFiresOnceAfterItsDelay) {
  GMainContext* context = g_main_context_new();
  auto queue = std::make_shared<EventQueue>();
  const DeferredEvents deferred(queue, context);
  const guint later =
      deferred.post_after(std::chrono::milliseconds(3000), LoopEvent::CheckerRestartDue{});
  const guint due = deferred.post_after(std::chrono::milliseconds(0), LoopEvent::CrashedPageDue{});

  // The delay is the timer's own: it is ready 3 s from now, not before.
  GSource* waiting = g_main_context_find_source_by_id(context, later);
  ASSERT_NE(waiting, nullptr);
  EXPECT_NEAR(static_cast<double>(g_source_get_ready_time(waiting) - g_get_monotonic_time()), 3e6,
              0.2e6);

  // The due one is queued by the loop's next iteration, once; its timer is gone after that.
  std::optional<LoopEvent> fired;
  for (int i = 0; i < 100 && !fired; ++i) {
    g_main_context_iteration(context, TRUE);
    fired = queue->pop();
  }
  ASSERT_TRUE(fired.has_value());
  EXPECT_TRUE(std::holds_alternative<LoopEvent::CrashedPageDue>(fired->value));
  EXPECT_EQ(g_main_context_find_source_by_id(context, due), nullptr) << "it would fire again";
  for (int i = 0; i < 5; ++i) g_main_context_iteration(context, FALSE);
  EXPECT_FALSE(queue->pop().has_value());
  EXPECT_NE(g_main_context_find_source_by_id(context, later), nullptr) << "fired early";

  g_source_destroy(g_main_context_find_source_by_id(context, later));
  g_main_context_unref(context);
}

}  // namespace
