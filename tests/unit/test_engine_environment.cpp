/*
 * Tests the decisions taken at start-up: how the web engine draws, which variables its processes
 * get and whether the window opens in full screen. Small functions that read the command line or
 * look at the file system are tested alone. decide_startup() takes answers of the same kind as
 * plain inputs, together with a lookup function for the environment and a callback that asks for
 * the graphics devices, so its tables need no real display, driver or GPU. The file system tests
 * build just the folders they need under a temporary root.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <vector>

#include "engine/engine_environment.h"
#include "temp_dir.h"

namespace {

// The last --display wins, so ":1" followed by "--display=:3" gives ":3", and "--" ends the
// options. A trailing --display without a value counts as not given, while "--display=" gives an
// empty string. Unknown options and stray words are skipped, and "--displayed" is not taken for a
// prefix match.
TEST(StartupDecision, TheDisplayOptionIsReadAsGtkReadsIt) {
  struct Case {
    std::vector<const char*> arguments;  // after the program's name
    std::optional<std::string> expected;
  };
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
    // The casts only match the char* type of main's argv; the literals behind them must not be
    // written to.
    std::vector<char*> argv = {const_cast<char*>("tarvik-korvo")};
    std::string shown;
    for (const char* argument : c.arguments) {
      argv.push_back(const_cast<char*>(argument));
      shown += std::string(argument) + " ";
    }
    // The array ends in a null pointer like main's, but the span leaves it out. For a lone
    // "--display" the array has three entries and the span two, so a search for the value must
    // stop at the span's end.
    argv.push_back(nullptr);
    EXPECT_EQ(display_option(std::span<char* const>(argv.data(), argv.size() - 1)), c.expected)
        << shown;
  }
}

// The names with a colon go to DISPLAY, a remote one with a host included; the others, a socket's
// full path among them, go to WAYLAND_DISPLAY. An empty name yields no setting at all, so the
// engine's processes keep what they inherit.
TEST(StartupDecision, TheOptionsDisplayIsNamedForTheWebEnginesProcesses) {
  struct Case {
    const char* name;
    std::optional<EnvironmentSetting> expected;
  };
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
// Answers like getenv, but from a map: null for a missing name, so that a variable set to "" stays
// distinct from one not set. The function keeps a reference, so the map must outlive it; the
// tables below do, a temporary would not.
Getenv reading(const Env& env) {
  return [&env](const char* name) -> const char* {
    const auto found = env.find(name);
    // The pointer refers to the string inside the map and stays valid as long as that entry is
    // left alone.
    return found == env.end() ? nullptr : found->second.c_str();
  };
}

// Every start-up decision from one table: the drawing path, what the web engine is told, and full
// screen, from what the player set, the driver module, the devices and the desktop.
TEST(StartupDecision, OneDecisionFromWhatThePlayerSetTheDriverTheDevicesAndTheDesktop) {
  // The path is settled in steps. One of WebKit's own variables gives WebKitDefault, even over
  // forced software OpenGL; then LIBGL_ALWAYS_SOFTWARE, when it means on, gives Cpu; only then do
  // the devices decide, and Unknown counts as WebKitDefault. GALLIUM_DRIVER takes no part.
  const auto cpu = RenderPath::Cpu, webkit = RenderPath::WebKitDefault;
  const auto software = GpuDevices::SoftwareOnly, gpu = GpuDevices::Hardware,
             unknown = GpuDevices::Unknown;
  // Expected with NVIDIA's driver unless the player set one of WebKit's variables. It does not
  // depend on the path, so it appears beside Cpu as well.
  const EnvironmentSetting shm{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"};
  // Also serves as a marker: cases with this reason are the ones where the device probe must not
  // run.
  const char* const asks = "as the environment asks";
  const char* const gpu_says = "for the graphics devices (a GPU)";
  const char* const software_says = "for the graphics devices (software only)";
  struct Case {
    const char* name;
    Env env;
    bool nvidia;
    // What the probe would answer if called. Where forced software OpenGL decides, this is a GPU
    // although Cpu is expected, so a decision wrongly taken from the devices would show.
    GpuDevices devices;
    // Goes in as the value of --display. An empty string exports nothing, just as no value does.
    std::optional<std::string> display;
    RenderPath path;
    const char* reason;
    // Compared as a whole and in order: the display comes before the memory-sharing switch, as in
    // the Wayland case with NVIDIA's driver. A setting too many fails as surely as one missing.
    std::vector<EnvironmentSetting> exported;
    // True when one of the colon-separated names in XDG_CURRENT_DESKTOP is gamescope, whatever its
    // case. "KDE:gamescope" matches, "gamescope-session" does not, and XDG_SESSION_DESKTOP is not
    // consulted.
    bool full_screen;
  };
  const Case cases[] = {
      // The devices decide when the player did not.
      {"a GPU (beside Mesa's software device)", {}, false, gpu, {}, webkit, gpu_says, {}, false},
      {"software rasteriser only", {}, false, software, {}, cpu, software_says, {}, false},
      {"no answer from the devices",
       {},
       false,
       unknown,
       {},
       webkit,
       "for the graphics devices (no answer)",
       {},
       false},
      // Software OpenGL as Mesa reads it: the CPU path, the devices not asked.
      {"software OpenGL forced, with a GPU",
       {{"LIBGL_ALWAYS_SOFTWARE", "1"}},
       false,
       gpu,
       {},
       cpu,
       asks,
       {},
       false},
      {"forced with true",
       {{"LIBGL_ALWAYS_SOFTWARE", "true"}},
       false,
       gpu,
       {},
       cpu,
       asks,
       {},
       false},
      {"forced with YES", {{"LIBGL_ALWAYS_SOFTWARE", "YES"}}, false, gpu, {}, cpu, asks, {}, false},
      {"forced with y", {{"LIBGL_ALWAYS_SOFTWARE", "y"}}, false, gpu, {}, cpu, asks, {}, false},
      {"0 means off: the devices decide",
       {{"LIBGL_ALWAYS_SOFTWARE", "0"}},
       false,
       software,
       {},
       cpu,
       software_says,
       {},
       false},
      {"false means off",
       {{"LIBGL_ALWAYS_SOFTWARE", "false"}},
       false,
       gpu,
       {},
       webkit,
       gpu_says,
       {},
       false},
      {"GALLIUM_DRIVER alone changes nothing",
       {{"GALLIUM_DRIVER", "llvmpipe"}},
       false,
       gpu,
       {},
       webkit,
       gpu_says,
       {},
       false},
      {"GALLIUM_DRIVER with software forced",
       {{"GALLIUM_DRIVER", "softpipe"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
       false,
       gpu,
       {},
       cpu,
       asks,
       {},
       false},
      // One of WebKit's own variables, whatever its value: WebKit's path, the devices not asked.
      {"the player keeps WebKit's default with =0",
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
       false,
       software,
       {},
       webkit,
       asks,
       {},
       false},
      {"the player's DMA-BUF switch",
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
       false,
       software,
       {},
       webkit,
       asks,
       {},
       false},
      {"the player's compositing switch",
       {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
       false,
       software,
       {},
       webkit,
       asks,
       {},
       false},
      {"the player's own way of sharing frames",
       {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}},
       false,
       software,
       {},
       webkit,
       asks,
       {},
       false},
      {"the player's Skia switch, empty",
       {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}},
       false,
       software,
       {},
       webkit,
       asks,
       {},
       false},
      {"the player's choice over forced software OpenGL",
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
       false,
       gpu,
       {},
       webkit,
       asks,
       {},
       false},
      // NVIDIA's driver: frames shared through memory, unless the player chose WebKit's way;
      // what the program sets is never taken for the player's choice.
      {"NVIDIA's driver, its GPU", {}, true, gpu, {}, webkit, gpu_says, {shm}, false},
      {"NVIDIA's driver and software OpenGL forced: still the CPU path",
       {{"LIBGL_ALWAYS_SOFTWARE", "1"}},
       true,
       gpu,
       {},
       cpu,
       asks,
       {shm},
       false},
      {"NVIDIA's driver, the devices software only",
       {},
       true,
       software,
       {},
       cpu,
       software_says,
       {shm},
       false},
      {"NVIDIA's, other variables of no concern",
       {{"LIBGL_ALWAYS_SOFTWARE", "0"}},
       true,
       gpu,
       {},
       webkit,
       gpu_says,
       {shm},
       false},
      {"NVIDIA's, DMA-BUF off by the player",
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
       true,
       gpu,
       {},
       webkit,
       asks,
       {},
       false},
      {"NVIDIA's, the player's own memory sharing off",
       {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "0"}},
       true,
       gpu,
       {},
       webkit,
       asks,
       {},
       false},
      {"NVIDIA's, compositing off",
       {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
       true,
       gpu,
       {},
       webkit,
       asks,
       {},
       false},
      {"NVIDIA's, CPU rendering",
       {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}},
       true,
       gpu,
       {},
       webkit,
       asks,
       {},
       false},
      // GTK's --display, named for the engine's processes too.
      {"an X11 display", {}, false, gpu, ":1", webkit, gpu_says, {{"DISPLAY", ":1"}}, false},
      {"a Wayland display, and NVIDIA's driver",
       {},
       true,
       gpu,
       "wayland-1",
       webkit,
       gpu_says,
       {{"WAYLAND_DISPLAY", "wayland-1"}, shm},
       false},
      {"an empty one", {}, false, gpu, "", webkit, gpu_says, {}, false},
      // A handheld's game mode starts in full screen.
      {"game mode",
       {{"XDG_CURRENT_DESKTOP", "gamescope"}},
       false,
       gpu,
       {},
       webkit,
       gpu_says,
       {},
       true},
      {"among other names",
       {{"XDG_CURRENT_DESKTOP", "KDE:gamescope"}},
       false,
       gpu,
       {},
       webkit,
       gpu_says,
       {},
       true},
      {"in another case",
       {{"XDG_CURRENT_DESKTOP", "Gamescope"}},
       false,
       gpu,
       {},
       webkit,
       gpu_says,
       {},
       true},
      {"GNOME",
       {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       false,
       gpu,
       {},
       webkit,
       gpu_says,
       {},
       false},
      {"a name that only begins so",
       {{"XDG_CURRENT_DESKTOP", "gamescope-session"}},
       false,
       gpu,
       {},
       webkit,
       gpu_says,
       {},
       false},
      {"empty", {{"XDG_CURRENT_DESKTOP", ""}}, false, gpu, {}, webkit, gpu_says, {}, false},
      {"another variable",
       {{"XDG_SESSION_DESKTOP", "gamescope"}},
       false,
       gpu,
       {},
       webkit,
       gpu_says,
       {},
       false},
      {"a handheld with NVIDIA's driver and software OpenGL",
       {{"XDG_CURRENT_DESKTOP", "gamescope"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
       true,
       gpu,
       {},
       cpu,
       asks,
       {shm},
       true},
  };
  for (const Case& c : cases) {
    // Fresh for each case and set only inside the callback, so it shows whether the devices were
    // asked and not just what was decided.
    bool asked = false;
    const StartupDecision decision = decide_startup({.player = reading(c.env),
                                                     .display_option = c.display,
                                                     .nvidia_proprietary = c.nvidia,
                                                     .probe_gpu =
                                                         [&] {
                                                           asked = true;
                                                           return c.devices;
                                                         },
                                                     .sound_plugin_directory = {}});
    EXPECT_EQ(decision.render_path, c.path) << c.name;
    EXPECT_EQ(decision.path_reason, c.reason) << c.name;
    // The devices are asked only when the environment leaves the path open.
    EXPECT_EQ(asked, std::string_view(c.reason) != asks) << c.name;
    EXPECT_EQ(decision.engine_environment, c.exported) << c.name;
    EXPECT_EQ(decision.full_screen, c.full_screen) << c.name;
  }
}

// The sink's folder goes in front of the player's list and a colon joins them: "/usr/lib/tk" and
// "/opt/gst" become "/usr/lib/tk:/opt/gst". The player's own folders stay in the path.
TEST(StartupDecision, TheSoundSinksFolderComesFirstInTheWebEnginesPluginPath) {
  struct Case {
    const char* name;
    Env env;
    // The folder that holds the sink, or nothing when there is none; then no variable is exported
    // and the player's own path stays as it was.
    std::optional<std::string> folder;
    std::vector<EnvironmentSetting> exported;
  };
  // Two cases need care. An empty path must not leave a trailing colon behind. When the versioned
  // variable is set, it alone is extended and exported, and "/other" from the plain one is not
  // mixed in.
  const std::vector<Case> cases = {
      {"the player set nothing", {}, "/usr/lib/tk", {{"GST_PLUGIN_PATH", "/usr/lib/tk"}}},
      {"before the player's folders",
       {{"GST_PLUGIN_PATH", "/opt/gst:/home/p/gst"}},
       "/usr/lib/tk",
       {{"GST_PLUGIN_PATH", "/usr/lib/tk:/opt/gst:/home/p/gst"}}},
      {"an empty path adds no empty folder",
       {{"GST_PLUGIN_PATH", ""}},
       "/usr/lib/tk",
       {{"GST_PLUGIN_PATH", "/usr/lib/tk"}}},
      {"the versioned variable, which GStreamer reads instead, when the player set it",
       {{"GST_PLUGIN_PATH_1_0", "/opt/gst"}, {"GST_PLUGIN_PATH", "/other"}},
       "/usr/lib/tk",
       {{"GST_PLUGIN_PATH_1_0", "/usr/lib/tk:/opt/gst"}}},
      {"no sink installed", {{"GST_PLUGIN_PATH", "/opt/gst"}}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // The other inputs are neutral: without --display and without NVIDIA's driver nothing else is
    // exported, so the list can hold only the plugin path.
    const StartupDecision decision =
        decide_startup({.player = reading(c.env),
                        .display_option = std::nullopt,
                        .nvidia_proprietary = false,
                        .probe_gpu = [] { return GpuDevices::Hardware; },
                        .sound_plugin_directory = c.folder});
    EXPECT_EQ(decision.engine_environment, c.exported) << c.name;
  }
}

// The argument is the program's own folder. The sink is looked for in gstreamer-1.0 beside it and
// in the installed place, which for usr/games is usr/lib/tarvik-korvo/gstreamer-1.0.
TEST(StartupDecision, TheSoundSinkIsFoundBesideTheProgramOrWhereItIsInstalled) {
  TempDir root;
  const std::filesystem::path games = root.path() / "usr/games";
  const std::filesystem::path installed = root.path() / "usr/lib/tarvik-korvo/gstreamer-1.0";
  std::filesystem::create_directories(games);
  std::filesystem::create_directories(installed);
  // The folder already exists here, so this shows that the library file itself is looked for.
  EXPECT_EQ(sound_plugin_directory(games), std::nullopt) << "an empty folder is no sink";
  { std::ofstream(installed / "libtksound.so") << "plugin"; }
  // The strings must match exactly, so the result may not contain a leftover ".." from the walk
  // from usr/games to usr/lib.
  EXPECT_EQ(sound_plugin_directory(games), installed.string()) << "installed";
  const std::filesystem::path build = root.path() / "build";
  std::filesystem::create_directories(build / "gstreamer-1.0");
  // The sink installed under usr/lib still exists at this point, but it belongs to a program in
  // usr/games and must not turn up for one in build.
  EXPECT_EQ(sound_plugin_directory(build), std::nullopt) << "a build folder without it";
  { std::ofstream(build / "gstreamer-1.0/libtksound.so") << "plugin"; }
  EXPECT_EQ(sound_plugin_directory(build), (build / "gstreamer-1.0").string()) << "built";
}

// The root is a parameter, so the test can lay out its own sys/module. The folders add up from
// step to step: nouveau and nvidia_drm are still there when nvidia arrives and turns the answer.
TEST(StartupDecision, NvidiasDriverIsItsLoadedKernelModule) {
  TempDir root;
  EXPECT_FALSE(nvidia_proprietary_driver(root.path())) << "nothing loaded";
  std::filesystem::create_directories(root.path() / "sys/module/nouveau");
  EXPECT_FALSE(nvidia_proprietary_driver(root.path())) << "the free driver";
  std::filesystem::create_directories(root.path() / "sys/module/nvidia_drm");
  // The module's name must match in full; a test for names that begin with "nvidia" would wrongly
  // accept this one.
  EXPECT_FALSE(nvidia_proprietary_driver(root.path())) << "a part alone";
  std::filesystem::create_directories(root.path() / "sys/module/nvidia");
  EXPECT_TRUE(nvidia_proprietary_driver(root.path()));
}

}  // namespace
