#pragma once

#include <optional>
#include <string>
#include <string_view>

// One running program per data directory. The web engine is made for one process on its website
// data: two starts on one directory lose each other's progress (local storage kept by neither).
// So the first start holds a lock on a file in the directory for as long as it runs (flock; the
// kernel lets go of it however the process ends, SIGKILL included), and writes there how a later
// start reaches it: its process, its connection on the session bus, its window.

inline constexpr const char* INSTANCE_LOCK_FILE = "instance.lock";

// What the running start says of itself.
struct InstanceRecord {
  long pid = 0;
  // The session bus it is on (the bus's own id) and its unique name there; empty: on none.
  std::string bus_id, bus_name;
  unsigned long window = 0;  // its X11 window; 0: none (yet, or not on X11)
  std::string host;          // the machine it runs on, as the window system is told
  bool operator==(const InstanceRecord&) const = default;
};

// One line of text, and back; nothing for anything else than what describe gives (a record half
// written as it is read, say).
std::string describe(const InstanceRecord& record);
std::optional<InstanceRecord> parse_instance_record(std::string_view text);

// The lock of a data directory, taken without waiting. Not copyable; released when destroyed.
class InstanceLock {
 public:
  enum class State {
    Held,         // this process holds it: the directory is this start's
    Busy,         // another running process holds it
    Unavailable,  // no lock can be had there (no directory, a file system without locks)
  };

  static InstanceLock take(const std::string& directory);
  // No directory to lock: the game keeps nothing on disk.
  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  State state() const { return state_; }
  // Why it is unavailable (errno), 0 otherwise or when there is no directory.
  int error() const { return error_; }
  // Busy only: takes it if its holder has ended meanwhile.
  bool take_again();
  // Held only: what a later start reads (replaces what was there).
  bool publish(const InstanceRecord& record);
  // Busy only: what the holder has written so far.
  std::optional<InstanceRecord> holder() const;

 private:
  int fd_ = -1;
  State state_ = State::Unavailable;
  int error_ = 0;
};

// What a start that found the directory held does next, from what it has and has tried: ask the
// holder on the bus to show its window (the desktop's way), have the window manager bring the
// holder's window to the front (a holder that is on no bus, or does not answer), wait for the
// holder to say more (it is still starting), or give up and say so.
enum class HandOverStep { Activate, Raise, Wait, GiveUp };
struct HandOverFacts {
  bool holder_on_our_bus = false;  // the holder's record names a connection on this start's bus
  bool activate_tried = false;
  bool holder_window = false;  // the record names an X11 window
  bool raise_tried = false;
  bool time_left = false;
};
HandOverStep next_hand_over_step(const HandOverFacts& facts);
