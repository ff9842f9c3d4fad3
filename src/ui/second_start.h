#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

#include "page/language.h"
#include "desktop/instance_lock.h"

// A start that found its data directory held by a running start of the program (a second click on
// the icon while the game runs): it opens no window on that data. It asks the running start, on
// the session bus, to bring its window to the front, as the desktop's applications do (its
// GtkApplication's Activate, given this start's startup notification); where there is no bus, or
// the running start does not answer, the window manager brings that start's window to the front
// (_NET_ACTIVE_WINDOW). When neither can be done within HAND_OVER_LIMIT (a running start that
// hangs before its window shows, say), a window of its own says so. One line on standard error
// whenever the running start did not answer.
enum class HandOver {
  Done,     // this start has nothing more to do: it ends with status 0
  Primary,  // the running start ended meanwhile: the directory is this start's now
};
inline constexpr std::chrono::seconds HAND_OVER_LIMIT{5};
// The most the running start is given to answer on the bus.
inline constexpr std::chrono::seconds ACTIVATE_LIMIT{3};

// `bus`: this start's connection to the session bus, or null. `display`: GTK's --display option,
// when given. `argc` and `argv` go to GTK if this start has to show a window of its own.
HandOver hand_over_to_running_start(InstanceLock& lock, GDBusConnection* bus, Language language,
                                    const std::optional<std::string>& display, int& argc,
                                    char**& argv);

// The running start's side: what a later start reads in the lock, once its bus connection and its
// window are known (either may be missing).
InstanceRecord this_start(GDBusConnection* bus, unsigned long window);
