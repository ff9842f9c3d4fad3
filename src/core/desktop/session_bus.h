#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>

// Whether the session bus answers, asked on a thread of its own while the program starts. GLib and
// GTK wait for the bus's first answers without a time limit (the application's registration, the
// accessibility bridge), so a bus that takes the connection and never answers would hold the
// program before its window for good.
class SessionBusProbe {
 public:
  enum class Outcome {
    Answered,  // the bus is there and answers: connection() is a connection of this probe's own
    NoBus,     // there is none (no address, nobody listening)
    Silent,    // it took the connection but did not answer in time
  };

  // Starts asking now.
  SessionBusProbe();
  ~SessionBusProbe();
  SessionBusProbe(const SessionBusProbe&) = delete;
  SessionBusProbe& operator=(const SessionBusProbe&) = delete;

  // The answer, waiting at most `limit` for it (once; later calls give the same).
  Outcome wait(std::chrono::milliseconds limit);
  // Answered only: the probe's own connection, for the program's use until the probe goes.
  GDBusConnection* connection() const;

  // How long a start waits for the bus.
  static constexpr std::chrono::milliseconds LIMIT{1000};

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::optional<Outcome> outcome_;
};

// From now on nothing of the program's nor of the web engine's processes (which inherit the
// environment) asks the session bus: every attempt fails at once, as with no bus at all. Sets the
// environment: only while no other thread reads it.
void stop_using_session_bus();
