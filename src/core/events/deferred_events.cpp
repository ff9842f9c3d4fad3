/*
 * Each post becomes a one-shot GLib timeout source that owns its event and a share of the queue,
 * and moves the event into the queue when it fires.
 */
#include "events/deferred_events.h"

namespace {

struct Due {
  std::shared_ptr<EventQueue> queue;
  LoopEvent event;
};

gboolean fire(gpointer data) {
  auto* due = static_cast<Due*>(data);
  (void)due->queue->push(std::move(due->event));
  return G_SOURCE_REMOVE;
}

}  // namespace

guint DeferredEvents::post_after(std::chrono::milliseconds delay, LoopEvent event) const {
  GSource* timer = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(timer, fire, new Due{queue_, std::move(event)},
                        [](gpointer data) { delete static_cast<Due*>(data); });
  const guint id = g_source_attach(timer, context_);
  // The context holds its own reference from the attach on.
  g_source_unref(timer);
  return id;
}
