#pragma once

#include <glib.h>

#include <chrono>
#include <memory>

#include "events/event_queue.h"

// Hands events to the main loop's queue later: each once, after its delay, from a timer on the
// main loop's context, whose iterations fire it (and then return to the loop: no wake-up needed).
class DeferredEvents {
 public:
  // `context`: the main loop's; the default main context when null.
  explicit DeferredEvents(std::shared_ptr<EventQueue> queue, GMainContext* context = nullptr)
      : queue_(std::move(queue)), context_(context) {}

  // The id of the timer's source on the context.
  guint post_after(std::chrono::milliseconds delay, LoopEvent event) const;

 private:
  std::shared_ptr<EventQueue> queue_;
  GMainContext* context_;
};
