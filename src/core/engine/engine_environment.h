#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render_path.h"

// What start-up decides before GTK and the web engine start: how the view draws, what the web
// engine's processes are told (they inherit the program's environment when they are spawned and
// have no other way to be given anything), and whether the window starts in full screen. One
// decision, made once from what the player set: what the program exports itself is an output,
// never read back as the player's choice.

struct EnvironmentSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentSetting&) const = default;
};

// What the decision is made from.
struct StartupFacts {
  // The environment as the player started the program, before it exported anything.
  Getenv player;
  // GTK's --display option, when given.
  std::optional<std::string> display_option;
  // NVIDIA's proprietary driver runs the GPU (its kernel module is loaded).
  bool nvidia_proprietary = false;
  // What the graphics devices say; asked only when the player's environment leaves the drawing
  // path open.
  std::function<GpuDevices()> probe_gpu;
  // The folder of the game's sound sink (src/sound/sound_sink.c), a GStreamer plugin for the web
  // engine's process; none when it is not there.
  std::optional<std::string> sound_plugin_directory;
};

struct StartupDecision {
  RenderPath render_path = RenderPath::WebKitDefault;
  // Why, in words for the debug line: "as the environment asks", "for the graphics devices (a
  // GPU)".
  std::string path_reason;
  // Set for the web engine's processes before GTK starts, in this order.
  std::vector<EnvironmentSetting> engine_environment;
  bool full_screen = false;  // the window starts in full screen
  bool operator==(const StartupDecision&) const = default;
};

// | the player set                   | path                          | exported for the engine |
// |----------------------------------|-------------------------------|------------------------------|
// | one of WebKit's rendering        | WebKit's (the player decides) | nothing of the program's |
// | variables (any value)            |                               | for drawing | |
// LIBGL_ALWAYS_SOFTWARE true       | CPU (the devices not asked)   | NVIDIA loaded: FORCE_SHM=1   |
// | neither                          | CPU when the devices are all  | NVIDIA loaded: FORCE_SHM=1 |
// |                                  | software, else WebKit's       | | WebKit's rendering
// variables: WEBKIT_DISABLE_DMABUF_RENDERER, WEBKIT_DMABUF_RENDERER_FORCE_SHM,
// WEBKIT_DISABLE_COMPOSITING_MODE, WEBKIT_SKIA_ENABLE_CPU_RENDERING. With NVIDIA's proprietary
// driver WebKit's DMA-BUF renderer may fail to share frames (a blank window), so frames are shared
// through memory, still drawn by the GPU. GTK's --display is exported too (DISPLAY or
// WAYLAND_DISPLAY): GTK's option opens only GTK's own connection. The window starts in full screen
// under a handheld's game mode ("gamescope" among XDG_CURRENT_DESKTOP's names), which resizes no
// window that does not ask and gives the player no F11. The game's sound sink's folder goes
// first in GStreamer's plugin path (GST_PLUGIN_PATH_1_0 where the player set that one, which
// GStreamer then reads instead, else GST_PLUGIN_PATH), before the player's own folders.
StartupDecision decide_startup(const StartupFacts& facts);

// Sets the decision's variables in this process's environment, for the web engine's processes,
// and says what was decided (debug lines). Before GTK starts, while the process has no other
// thread: setenv is not safe beside readers.
void export_engine_environment(const StartupDecision& decision);

// This process's facts: its environment as it is now (so: before anything is exported), its
// argument vector (program name first), its driver module and its devices.
StartupFacts this_process_facts(std::span<char* const> arguments);

// GTK's --display option as GTK's own parser reads the argument vector (program name first):
// "--display NAME" or "--display=NAME", the last one winning, nothing after "--". Nothing when it
// is not given.
std::optional<std::string> display_option(std::span<char* const> arguments);

// The variable that names the display `name` for the web engine's processes, which open their
// display from the environment, not from GTK's option: DISPLAY for an X11 name (it has a colon:
// "[host]:number[.screen]"), WAYLAND_DISPLAY for a Wayland socket's name or path. Nothing for an
// empty name.
std::optional<EnvironmentSetting> display_variable(std::string_view name);

// The folder of the game's sound sink for the program in `program_directory`: beside it in the
// build folder, else where it is installed with it; none when neither holds the plugin.
std::optional<std::string> sound_plugin_directory(const std::filesystem::path& program_directory);

// Whether NVIDIA's proprietary driver runs this machine's GPU (its kernel module is loaded), as
// seen below `root` (the file system's root; a test's directory in tests).
bool nvidia_proprietary_driver(const std::filesystem::path& root = "/");
