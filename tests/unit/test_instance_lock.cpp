#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>

#include "desktop/session_bus.h"
#include "env_guard.h"
#include "temp_dir.h"
#include "desktop/instance_lock.h"

extern char** environ;

namespace {

InstanceRecord sample() {
  InstanceRecord record;
  record.pid = 4242;
  record.bus_id = "3df63ab2f932ffe63e8398886b3b709b";
  record.bus_name = ":1.42";
  record.window = 0x2a00005;
  record.host = "desk";
  return record;
}

TEST(InstanceLock, TheFirstStartHoldsTheDirectoryAndTheNextReadsItUntilItIsGone) {
  TempDir dir;
  auto first = std::make_unique<InstanceLock>(InstanceLock::take(dir.path()));
  ASSERT_EQ(first->state(), InstanceLock::State::Held);
  InstanceLock second = InstanceLock::take(dir.path());
  ASSERT_EQ(second.state(), InstanceLock::State::Busy);
  EXPECT_EQ(second.holder(), std::nullopt);  // nothing said yet

  InstanceRecord record = sample();
  record.window = 0;  // before the window exists
  ASSERT_TRUE(first->publish(record));
  EXPECT_EQ(second.holder(), record);
  // A longer record, then a shorter one: nothing of the longer is left behind.
  record.window = 0x2a00005;
  record.host = "a-much-longer-host-name.example";
  ASSERT_TRUE(first->publish(record));
  record.host = "desk";
  ASSERT_TRUE(first->publish(record));
  EXPECT_EQ(second.holder(), record);
  EXPECT_FALSE(second.publish(sample()));  // only the holder says who holds it

  EXPECT_FALSE(second.take_again());
  first.reset();
  EXPECT_TRUE(second.take_again());
  EXPECT_EQ(second.state(), InstanceLock::State::Held);
  EXPECT_EQ(InstanceLock::take(dir.path()).state(), InstanceLock::State::Busy);
}

TEST(InstanceLock, AHolderKilledOnTheSpotLeavesTheDirectoryFree) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_NE(holder, -1);
  if (holder == 0) {
    InstanceLock lock = InstanceLock::take(dir.path());
    InstanceRecord record = sample();
    record.pid = getpid();
    const char state =
        lock.state() == InstanceLock::State::Held && lock.publish(record) ? 'h' : 'x';
    (void)!write(ready[1], &state, 1);
    pause();  // until killed
    _exit(0);
  }
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  ASSERT_EQ(state, 'h');
  InstanceLock next = InstanceLock::take(dir.path());
  EXPECT_EQ(next.state(), InstanceLock::State::Busy);
  ASSERT_TRUE(next.holder());
  EXPECT_EQ(next.holder()->pid, holder);

  kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  // What it left behind (its record) is no lock.
  EXPECT_TRUE(next.take_again());
  EXPECT_EQ(InstanceLock::take(dir.path()).state(), InstanceLock::State::Busy);
}

TEST(InstanceLock, AProcessTheHolderStartsDoesNotKeepTheDirectory) {
  TempDir dir;
  auto lock = std::make_unique<InstanceLock>(InstanceLock::take(dir.path()));
  ASSERT_EQ(lock->state(), InstanceLock::State::Held);
  // As the web engine's processes are started: a new program, with every inheritable descriptor.
  pid_t child = 0;
  char sleep_name[] = "sleep", seconds[] = "30";
  char* const arguments[] = {sleep_name, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, arguments, environ), 0);
  lock.reset();
  EXPECT_EQ(InstanceLock::take(dir.path()).state(), InstanceLock::State::Held);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(InstanceLock, NoLockWhereNoDirectoryCanBe) {
  TempDir dir;
  const std::string file = (dir.path() / "a-file").string();
  std::ofstream(file) << "x";
  const InstanceLock lock = InstanceLock::take(file);
  EXPECT_EQ(lock.state(), InstanceLock::State::Unavailable);
  EXPECT_EQ(lock.error(), ENOTDIR);
  const InstanceLock none;  // the game keeps nothing on disk
  EXPECT_EQ(none.state(), InstanceLock::State::Unavailable);
  EXPECT_EQ(none.error(), 0);
}

TEST(InstanceRecord, ReadsBackWhatWasWrittenAndNothingElse) {
  InstanceRecord on_no_bus = sample();
  on_no_bus.bus_id.clear();
  on_no_bus.bus_name.clear();
  on_no_bus.window = 0;
  on_no_bus.host.clear();
  for (const InstanceRecord& record : {sample(), on_no_bus}) {
    EXPECT_EQ(parse_instance_record(describe(record)), record) << describe(record);
  }
  EXPECT_EQ(describe(sample()),
            "tk-instance-1 4242 3df63ab2f932ffe63e8398886b3b709b :1.42 2a00005 desk end\n");
  const std::string whole = describe(sample());
  for (const std::string& broken : std::vector<std::string>{
           "",
           whole.substr(0, whole.size() - 5),  // half written
           "tk-instance-2 4242 x :1.42 0 desk end",
           "tk-instance-1 -3 - - 0 desk end",
           "tk-instance-1 4242 - :1.42 0 desk end",  // a name on no bus
           "tk-instance-1 4242 abc - 0 desk end",
           "tk-instance-1 4242 - - 0 desk end more",
       }) {
    EXPECT_EQ(parse_instance_record(broken), std::nullopt) << broken;
  }
}

TEST(HandOver, EachStepFromWhatTheSecondStartHasAndHasTried) {
  struct Case {
    HandOverFacts facts;
    HandOverStep expected;
  };
  const std::vector<Case> cases = {
      // The desktop's way first, whether or not the window is known yet.
      {{.holder_on_our_bus = true, .time_left = true}, HandOverStep::Activate},
      {{.holder_on_our_bus = true, .holder_window = true, .time_left = true},
       HandOverStep::Activate},
      {{.holder_on_our_bus = true}, HandOverStep::Activate},
      // It did not answer: its window, through the window manager.
      {{.holder_on_our_bus = true, .activate_tried = true, .holder_window = true},
       HandOverStep::Raise},
      // On no bus (or another one): the window manager at once.
      {{.holder_window = true, .time_left = true}, HandOverStep::Raise},
      // Still starting: its window may come.
      {{.time_left = true}, HandOverStep::Wait},
      {{.holder_on_our_bus = true, .activate_tried = true, .time_left = true}, HandOverStep::Wait},
      {{}, HandOverStep::GiveUp},
      {{.holder_on_our_bus = true, .activate_tried = true}, HandOverStep::GiveUp},
      // Its window would not come to the front: waiting brings nothing.
      {{.holder_window = true, .raise_tried = true, .time_left = true}, HandOverStep::GiveUp},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(next_hand_over_step(cases[i].facts), cases[i].expected) << "case " << i;
  }
}

// A bus that takes the connection and never says a word.
class SilentBus {
 public:
  explicit SilentBus(const std::string& path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
      throw std::runtime_error("no listener");
    }
  }
  ~SilentBus() { close(listener_); }

 private:
  int listener_;
};

TEST(SessionBusProbe, ABusThatDoesNotAnswerIsToldFromNoBus) {
  TempDir dir;
  const std::string socket_path = (dir.path() / "bus").string();
  SilentBus silent(socket_path);
  struct Case {
    std::string address;
    SessionBusProbe::Outcome expected;
  };
  for (const Case& c : std::vector<Case>{
           {"unix:path=" + socket_path, SessionBusProbe::Outcome::Silent},
           {"unix:path=" + (dir.path() / "nobody").string(), SessionBusProbe::Outcome::NoBus},
           {"disabled:", SessionBusProbe::Outcome::NoBus},  // as the program leaves it
       }) {
    EnvGuard env({{"DBUS_SESSION_BUS_ADDRESS", c.address}});
    const auto started = std::chrono::steady_clock::now();
    SessionBusProbe probe;
    EXPECT_EQ(probe.wait(std::chrono::milliseconds(400)), c.expected) << c.address;
    EXPECT_EQ(probe.connection(), nullptr);
    // Never longer than asked, whatever the bus does.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.address;
  }
}

TEST(SessionBusProbe, OnceTheBusIsLeftNothingWaitsForIt) {
  TempDir dir;
  const std::string socket_path = (dir.path() / "bus").string();
  SilentBus silent(socket_path);
  EnvGuard env({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path}});
  stop_using_session_bus();
  // As GTK's application asks for the bus, which without this would wait for good.
  const auto started = std::chrono::steady_clock::now();
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_EQ(bus, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace
