#pragma once

#include "net/connectivity.h"

// Asks the checker for its next check now, as the page's "Try again" does, whenever the system
// reports that the network is available (after any change of routes: Wi-Fi back, a laptop waking,
// a cable plugged in). A report of no network does nothing: the check itself decides.
// Call on the main thread: the reports arrive on the default main context.
void watch_network_changes(RetryFlag retry);
