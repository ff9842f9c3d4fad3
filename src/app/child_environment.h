#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "view/render_path.h"

// The web engine's processes inherit the program's environment when they are spawned; it has no
// other way to pass them anything. These decide what the program exports for them.

struct EnvironmentSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentSetting&) const = default;
};

// GTK's --display option as GTK's own parser reads the argument vector (program name first):
// "--display NAME" or "--display=NAME", the last one winning, nothing after "--". Nothing when it
// is not given.
std::optional<std::string> display_option(std::span<char* const> arguments);

// The variable that names the display `name` for the web engine's processes, which open their
// display from the environment, not from GTK's option: DISPLAY for an X11 name (it has a colon:
// "[host]:number[.screen]"), WAYLAND_DISPLAY for a Wayland socket's name or path. Nothing for an
// empty name.
std::optional<EnvironmentSetting> display_variable(std::string_view name);

// Whether NVIDIA's proprietary driver runs this machine's GPU (its kernel module is loaded), as
// seen below `root` (the file system's root; a test's directory in tests).
bool nvidia_proprietary_driver(const std::filesystem::path& root = "/");

// What the web engine is told for the graphics driver: with NVIDIA's proprietary driver its
// DMA-BUF renderer may fail to share frames (a blank window), so frames are shared through memory
// (WEBKIT_DMABUF_RENDERER_FORCE_SHM=1, still drawn by the GPU), unless the player set one of the
// engine's own rendering variables. Nothing otherwise.
std::optional<EnvironmentSetting> driver_guard(const Getenv& getenv, bool nvidia_proprietary);
