/*
 * Pairs one GLib source with its callback; source_ is nonzero only while that source is pending.
 */
#include "common/one_shot_timer.h"

#include <algorithm>
#include <utility>

void OneShotTimer::arm(std::chrono::milliseconds wait, std::function<void()> fire) {
  cancel();
  fire_ = std::move(fire);
  // A negative wait counts as 0; cast to guint it would become a very long one.
  source_ =
      g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, wait.count())),
                    on_timeout, this);
}

void OneShotTimer::cancel() {
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
  fire_ = nullptr;
}

gboolean OneShotTimer::on_timeout(gpointer self) {
  auto& timer = *static_cast<OneShotTimer*>(self);
  // Taken first: the call may arm the timer again or destroy it.
  std::function<void()> fire = std::exchange(timer.fire_, nullptr);
  timer.source_ = 0;
  fire();
  return G_SOURCE_REMOVE;
}
