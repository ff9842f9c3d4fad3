/*
 * Checks, mostly from tables of cases, how the display option, the graphics driver and the
 * desktop's variables decide what the program sets for its child processes and how its window
 * starts. The functions under test take their input as arguments: an argv span, a lookup built by
 * reading() over a map, or a root directory. The results therefore do not depend on the real
 * environment or on the machine's driver.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/child_environment.h"
#include "app/game_mode.h"
#include "temp_dir.h"

namespace {

TEST(ChildEnvironment, TheDisplayOptionIsReadAsGtkReadsIt) {
  struct Case {
    std::vector<const char*> arguments;  // after the program's name
    std::optional<std::string> expected;
  };
  // The last option before "--" wins, and unknown arguments are passed over. An option with its
  // value missing counts as absent, while "--display=" gives an empty string, which is not the
  // same as nullopt.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--display", ":1"}, ":1"},
      {{"--display=:2"}, ":2"},
      {{"stray", "--no-such-option", "--display", "wayland-1"}, "wayland-1"},
      {{"--display", ":1", "--display=:3"}, ":3"},
      {{"--display"}, std::nullopt},
      {{"--", "--display", ":1"}, std::nullopt},
      {{"--display", ":1", "--", "--display", ":4"}, ":1"},
      {{"--displayed", ":1"}, std::nullopt},
      {{"--display="}, ""},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("tarvik-korvo")};
    std::string shown;
    for (const char* argument : c.arguments) {
      argv.push_back(const_cast<char*>(argument));
      shown += std::string(argument) + " ";
    }
    // Terminated by a null pointer like main's argv, but the span leaves it out: for {"--display",
    // ":1"} the vector holds four pointers and the span three.
    argv.push_back(nullptr);
    EXPECT_EQ(display_option(std::span<char* const>(argv.data(), argv.size() - 1)), c.expected)
        << shown;
  }
}

TEST(ChildEnvironment, TheOptionsDisplayIsNamedForTheWebEnginesProcesses) {
  struct Case {
    const char* name;
    std::optional<EnvironmentSetting> expected;
  };
  // The names with a colon are X displays; the others, a bare socket name or a full path, are
  // Wayland's. An empty name sets no variable.
  const Case cases[] = {
      {":1", EnvironmentSetting{"DISPLAY", ":1"}},
      {"localhost:10.0", EnvironmentSetting{"DISPLAY", "localhost:10.0"}},
      {"wayland-1", EnvironmentSetting{"WAYLAND_DISPLAY", "wayland-1"}},
      {"/run/user/1000/wayland-0",
       EnvironmentSetting{"WAYLAND_DISPLAY", "/run/user/1000/wayland-0"}},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(display_variable(c.name), c.expected) << c.name;
}

using Env = std::map<std::string, std::string>;
// The lookup keeps a reference to `env` and returns pointers into its strings, so the map must
// outlive it and stay unchanged meanwhile.
Getenv reading(const Env& env) {
  return [&env](const char* name) -> const char* {
    const auto found = env.find(name);
    return found == env.end() ? nullptr : found->second.c_str();
  };
}

// With NVIDIA's proprietary driver the web engine shares frames through memory, unless the player
// chose the engine's way of drawing themselves.
TEST(ChildEnvironment, NvidiasDriverGetsFramesSharedThroughMemoryUnlessThePlayerChose) {
  const std::optional<EnvironmentSetting> memory =
      EnvironmentSetting{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"};
  struct Case {
    const char* name;
    bool nvidia;
    Env env;
    std::optional<EnvironmentSetting> expected;
  };
  // For the player's variables it is their presence that counts, not their value: "0" and even an
  // empty string leave the choice to the player.
  const Case cases[] = {
      {"NVIDIA's driver", true, {}, memory},
      {"NVIDIA's, other variables of no concern", true, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, memory},
      {"another driver", false, {}, std::nullopt},
      {"NVIDIA's, DMA-BUF off by the player",
       true,
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
       std::nullopt},
      {"NVIDIA's, DMA-BUF kept on by the player",
       true,
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
       std::nullopt},
      {"NVIDIA's, the player's own memory sharing off",
       true,
       {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "0"}},
       std::nullopt},
      {"NVIDIA's, compositing off", true, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, std::nullopt},
      {"NVIDIA's, CPU rendering", true, {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(driver_guard(reading(c.env), c.nvidia), c.expected) << c.name;
}

// The directories pile up under one root, so the order matters: each expectation sees the modules
// made before it, and the last holds with nouveau and nvidia_drm still there.
TEST(ChildEnvironment, NvidiasDriverIsItsLoadedKernelModule) {
  TempDir root;
  EXPECT_FALSE(nvidia_proprietary_driver(root.path())) << "nothing loaded";
  std::filesystem::create_directories(root.path() / "sys/module/nouveau");
  EXPECT_FALSE(nvidia_proprietary_driver(root.path())) << "the free driver";
  std::filesystem::create_directories(root.path() / "sys/module/nvidia_drm");
  EXPECT_FALSE(nvidia_proprietary_driver(root.path())) << "a part alone";
  std::filesystem::create_directories(root.path() / "sys/module/nvidia");
  EXPECT_TRUE(nvidia_proprietary_driver(root.path()));
}

TEST(GameMode, AHandheldsGameModeStartsTheWindowInFullScreen) {
  // One whole entry of the colon-separated list must match, in any letter case: "KDE:gamescope"
  // does, "gamescope-session" does not. XDG_SESSION_DESKTOP alone has no effect.
  const std::pair<Env, bool> cases[] = {
      {{{"XDG_CURRENT_DESKTOP", "gamescope"}}, true},
      {{{"XDG_CURRENT_DESKTOP", "KDE:gamescope"}}, true},
      {{{"XDG_CURRENT_DESKTOP", "Gamescope"}}, true},
      {{{"XDG_CURRENT_DESKTOP", "GNOME"}}, false},
      {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, false},
      {{{"XDG_CURRENT_DESKTOP", "gamescope-session"}}, false},
      {{{"XDG_CURRENT_DESKTOP", ""}}, false},
      {{{"XDG_SESSION_DESKTOP", "gamescope"}}, false},
      {{}, false},
  };
  for (const auto& [env, expected] : cases) {
    // Each map has at most one variable, so the first entry names the case; the empty map has none
    // to read.
    EXPECT_EQ(starts_in_full_screen(reading(env)), expected)
        << (env.empty() ? "(none)" : env.begin()->first + "=" + env.begin()->second);
  }
}

}  // namespace
