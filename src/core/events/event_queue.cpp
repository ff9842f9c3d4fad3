/*
 * One mutex guards the deque and the closed flag together, so an append either lands before
 * close() empties the queue or is refused.
 */
#include "events/event_queue.h"

#include <glib.h>

bool EventQueue::push(LoopEvent event) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  events_.push_back(std::move(event));
  return true;
}

std::optional<LoopEvent> EventQueue::pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  LoopEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void EventQueue::close() {
  // Declared outside the locked block, so the dropped events are destroyed after the mutex is
  // released and their destructors cannot hold up or deadlock other callers.
  std::deque<LoopEvent> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(events_);
  }
}

bool AppEventPoster::post(AppEvent event) const {
  if (!queue_->push(LoopEvent::App{std::move(event)})) return false;
  // A main iteration sleeping in poll() returns, so the event is handled without other activity.
  GMainContext* context = g_main_context_ref(g_main_context_default());
  g_main_context_wakeup(context);
  g_main_context_unref(context);
  return true;
}
