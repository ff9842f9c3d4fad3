/*
 * Computes the display and graphics driver settings for the web engine's processes; the functions
 * only return them, and exporting is left to the caller.
 */
#include "app/child_environment.h"

std::optional<std::string> display_option(std::span<char* const> arguments) {
  constexpr std::string_view kOption = "--display";
  std::optional<std::string> value;
  for (std::size_t i = 1; i < arguments.size() && arguments[i] != nullptr; ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") break;
    if (argument == kOption) {
      // The increment consumes the name, so a name of "--" does not end the scan; a trailing
      // "--display" without a name keeps the earlier value.
      if (i + 1 < arguments.size() && arguments[i + 1] != nullptr) value = arguments[++i];
    } else if (argument.starts_with(kOption) && argument[kOption.size()] == '=') {
      value = std::string(argument.substr(kOption.size() + 1));
    }
  }
  return value;
}

std::optional<EnvironmentSetting> display_variable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // ":1" gives DISPLAY, "wayland-0" gives WAYLAND_DISPLAY.
  const bool x11 = name.find(':') != std::string_view::npos;
  return EnvironmentSetting{x11 ? "DISPLAY" : "WAYLAND_DISPLAY", std::string(name)};
}

bool nvidia_proprietary_driver(const std::filesystem::path& root) {
  std::error_code ignored;
  // With the error code overload, a failed lookup counts as no driver instead of throwing.
  return std::filesystem::is_directory(root / "sys/module/nvidia", ignored);
}

std::optional<EnvironmentSetting> driver_guard(const Getenv& getenv, bool nvidia_proprietary) {
  if (!nvidia_proprietary || engine_rendering_chosen(getenv)) return std::nullopt;
  return EnvironmentSetting{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"};
}
