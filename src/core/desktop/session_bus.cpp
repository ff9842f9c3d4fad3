#include "desktop/session_bus.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/gobject_ptr.h"

struct SessionBusProbe::Shared {
  GObjectPtr<GCancellable> cancel = adopt(g_cancellable_new());
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  GObjectPtr<GDBusConnection> connection;
};

SessionBusProbe::SessionBusProbe() : shared_(std::make_shared<Shared>()) {
  // Detached: a bus that never answers keeps it until the probe gives up and cancels it.
  std::thread([shared = shared_] {
    GCancellable* cancel = shared->cancel.get();
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, nullptr);
    GDBusConnection* connection = nullptr;
    if (address != nullptr) {
      connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancel, nullptr);
    }
    if (connection != nullptr) g_dbus_connection_set_exit_on_close(connection, FALSE);
    const std::lock_guard lock(shared->mutex);
    shared->connection = adopt(connection);
    shared->finished = true;
    shared->done.notify_all();
  }).detach();
}

SessionBusProbe::~SessionBusProbe() {
  g_cancellable_cancel(shared_->cancel.get());
  // Cancelled, it ends at once; it is not waited for longer than that.
  std::unique_lock lock(shared_->mutex);
  shared_->done.wait_for(lock, std::chrono::milliseconds(200),
                         [this] { return shared_->finished; });
}

SessionBusProbe::Outcome SessionBusProbe::wait(std::chrono::milliseconds limit) {
  if (outcome_) return *outcome_;
  std::unique_lock lock(shared_->mutex);
  if (!shared_->done.wait_for(lock, limit, [this] { return shared_->finished; })) {
    g_cancellable_cancel(shared_->cancel.get());
    outcome_ = Outcome::Silent;
  } else {
    outcome_ = shared_->connection ? Outcome::Answered : Outcome::NoBus;
  }
  return *outcome_;
}

GDBusConnection* SessionBusProbe::connection() const {
  if (outcome_ != Outcome::Answered) return nullptr;
  return shared_->connection.get();
}

void stop_using_session_bus() {
  // No transport of that name: GLib and libdbus fail at once, and neither falls back to the
  // session's socket as they would with no address.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
}
