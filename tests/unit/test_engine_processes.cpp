/*
 * Builds a small proc tree in a temporary directory, one stat file per made-up process, and checks
 * which pids child_processes_named picks from it. The rows differ in parent, state and name, so a
 * rule that ignored one of these would change the list.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"
#include "engine/engine_processes.h"

namespace {

void process(const std::filesystem::path& proc, const std::string& pid, const std::string& stat) {
  std::filesystem::create_directories(proc / pid);
  std::ofstream(proc / pid / "stat") << stat;
}

TEST(EngineProcesses, TheLiveChildrenOfTheProgramByTheKernelsShortName) {
  TempDir proc;
  process(proc.path(), "101", "101 (WebKitNetworkPr) S 42 42 42 0 -1 4194560 0 0");
  process(proc.path(), "102", "102 (WebKitWebProces) S 42 42 42 0 -1 4194560 0 0");
  process(proc.path(), "103", "103 (WebKitNetworkPr) S 7 7 7 0 -1 4194560 0 0");     // another's
  process(proc.path(), "104", "104 (WebKitNetworkPr) Z 42 42 42 0 -1 4194560 0 0");  // ended
  process(proc.path(), "105", "105 (a (WebKitNetworkPr) S 42 42 42 0 -1 0 0 0");     // look-alike
  process(proc.path(), "106", "106 (WebKitNetworkPr) R 42 42 42 0 -1 4194560 0 0");
  std::filesystem::create_directories(proc.path() / "self");
  // Linux keeps at most 15 characters of a process name, so the 20-character name has to match its
  // stat form, WebKitNetworkPr.
  EXPECT_EQ(child_processes_named(42, "WebKitNetworkProcess", proc.path()),
            (std::vector<pid_t>{101, 106}));
  EXPECT_EQ(child_processes_named(42, "WebKitWebProcess", proc.path()), std::vector<pid_t>{102});
  EXPECT_TRUE(child_processes_named(42, "tarvik-korvo", proc.path()).empty());
  EXPECT_TRUE(child_processes_named(42, "WebKitNetworkProcess", proc.path() / "none").empty());
}

}  // namespace
