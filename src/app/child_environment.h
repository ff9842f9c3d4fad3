#pragma once

#include <optional>
#include <string>
#include <string_view>

// The web engine's processes inherit the program's environment when they are spawned; it has no
// other way to pass them anything. These decide what the program exports for them.

struct EnvironmentSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentSetting&) const = default;
};

enum class DisplayBackend { X11, Wayland, Other };

// The variable that names the display GTK opened, so the web process opens the same one (GTK's
// --display option changes only GTK's own connection). Nothing when there is nothing to name.
std::optional<EnvironmentSetting> display_variable(DisplayBackend backend, std::string_view name);
