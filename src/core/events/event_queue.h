#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "events/app_event.h"

// The main loop's queue: unbounded, first in first out, appended to from any thread and emptied by
// the main thread alone. Appending never waits for the consumer and fails once the consumer is
// gone.
class EventQueue {
 public:
  bool push(LoopEvent event);
  std::optional<LoopEvent> pop();
  // The consumer is gone: drop what is queued and refuse every later append.
  void close();

 private:
  std::mutex mutex_;
  std::deque<LoopEvent> events_;
  bool closed_ = false;
};

// A copyable, thread-safe handle for posting AppEvents to the main loop.
class AppEventPoster {
 public:
  explicit AppEventPoster(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}

  // Queues the event and wakes the default GLib main context. False (and the event dropped) when
  // the main loop no longer accepts events. Never blocks.
  bool post(AppEvent event) const;

 private:
  std::shared_ptr<EventQueue> queue_;
};
