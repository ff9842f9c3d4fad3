#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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
    const auto& url = std::get<AppEvent::OpenUrl>(std::get<LoopEvent::App>(event->value).event.value).url;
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
