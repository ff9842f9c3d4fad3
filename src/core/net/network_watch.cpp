#include "net/network_watch.h"

#include <gio/gio.h>

void watch_network_changes(RetryFlag retry) {
  // Netlink on a desktop, the portal inside a sandbox; never null (its fallback never reports).
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  g_signal_connect_data(
      monitor, "network-changed",
      G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
        if (!available) return;
        g_debug("the network is available: next check now");
        request_check_now(**static_cast<RetryFlag*>(data));
      }),
      new RetryFlag(std::move(retry)),
      [](gpointer data, GClosure*) { delete static_cast<RetryFlag*>(data); }, G_CONNECT_DEFAULT);
}
