#include "app/child_environment.h"

std::optional<EnvironmentSetting> display_variable(DisplayBackend backend, std::string_view name) {
  if (name.empty()) return std::nullopt;
  switch (backend) {
    case DisplayBackend::X11:
      return EnvironmentSetting{"DISPLAY", std::string(name)};
    case DisplayBackend::Wayland:
      return EnvironmentSetting{"WAYLAND_DISPLAY", std::string(name)};
    case DisplayBackend::Other:
      break;
  }
  return std::nullopt;
}
