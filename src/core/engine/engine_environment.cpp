/*
 * Turns the player's environment, the command line and the graphics devices into one start-up
 * decision, then writes that decision into the process environment. this_process_facts gathers the
 * inputs, decide_startup works from those facts alone, and export_engine_environment applies the
 * result. The order matters: the facts read the live environment through getenv, so a decision
 * made after the export would take the program's own settings for the player's.
 */
#include "engine/engine_environment.h"

#include <glib.h>
#include <strings.h>

#include <cstdlib>

namespace {

// Mesa's own reading of a boolean variable: these are true, everything else is not.
bool mesa_true(const char* value) {
  if (value == nullptr) return false;
  for (const char* yes : {"1", "true", "yes", "y"}) {
    if (strcasecmp(value, yes) == 0) return true;
  }
  return false;
}

// Only presence counts: a variable set to "0" or to an empty value still means that the player has
// taken over the drawing settings.
bool webkit_rendering_chosen(const Getenv& player) {
  for (const char* webkit :
       {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
        "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"}) {
    if (player(webkit) != nullptr) return true;
  }
  return false;
}

// "gamescope" among XDG_CURRENT_DESKTOP's colon-separated names, in any case.
bool handheld_game_mode(const Getenv& player) {
  const char* desktops = player("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return false;
  std::string_view rest(desktops);
  while (true) {
    const auto end = rest.find(':');
    const std::string_view name = rest.substr(0, end);
    // The name is a slice without a terminator, so its length is tested first and the comparison
    // is bounded to 9 characters. For "GNOME:gamescope" the first pass sees the 5 characters of
    // "GNOME", the second sees "gamescope" and returns true. A longer name that merely begins with
    // it fails on length.
    if (name.size() == 9 && g_ascii_strncasecmp(name.data(), "gamescope", 9) == 0) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

const char* name_of(GpuDevices devices) {
  switch (devices) {
    case GpuDevices::SoftwareOnly:
      return "software only";
    case GpuDevices::Hardware:
      return "a GPU";
    case GpuDevices::Unknown:
      break;
  }
  return "no answer";
}

}  // namespace

StartupDecision decide_startup(const StartupFacts& facts) {
  StartupDecision decision;
  const bool player_chose = webkit_rendering_chosen(facts.player);
  if (player_chose) {
    decision.render_path = RenderPath::WebKitDefault;
    decision.path_reason = "as the environment asks";
  } else if (mesa_true(facts.player("LIBGL_ALWAYS_SOFTWARE"))) {
    // GALLIUM_DRIVER alone changes nothing: it picks among the software drivers only together
    // with this one.
    decision.render_path = RenderPath::Cpu;
    decision.path_reason = "as the environment asks";
  } else {
    // A missing probe counts as Unknown, which leads to WebKit's default path.
    const GpuDevices devices = facts.probe_gpu ? facts.probe_gpu() : GpuDevices::Unknown;
    decision.render_path = render_path_from_devices(devices);
    decision.path_reason = std::string("for the graphics devices (") + name_of(devices) + ")";
  }
  if (facts.display_option) {
    if (auto display = display_variable(*facts.display_option)) {
      decision.engine_environment.push_back(std::move(*display));
    }
  }
  if (facts.nvidia_proprietary && !player_chose) {
    decision.engine_environment.push_back({"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"});
  }
  if (facts.sound_plugin_directory) {
    const char* name =
        facts.player("GST_PLUGIN_PATH_1_0") != nullptr ? "GST_PLUGIN_PATH_1_0" : "GST_PLUGIN_PATH";
    std::string path = *facts.sound_plugin_directory;
    // A GST_PLUGIN_PATH_1_0 that is set but empty is still the variable chosen above; it just adds
    // no colon here. With the folder /a and a player's value of /b, the result is /a:/b.
    if (const char* players = facts.player(name); players != nullptr && *players != '\0') {
      path = path + ":" + players;
    }
    decision.engine_environment.push_back({name, std::move(path)});
  }
  decision.full_screen = handheld_game_mode(facts.player);
  return decision;
}

void export_engine_environment(const StartupDecision& decision) {
  g_debug("drawing on %s, %s",
          decision.render_path == RenderPath::Cpu ? "the CPU path" : "WebKit's default path",
          decision.path_reason.c_str());
  for (const EnvironmentSetting& setting : decision.engine_environment) {
    if (setting.name == "WEBKIT_DMABUF_RENDERER_FORCE_SHM") {
      g_debug("NVIDIA's driver: the web engine shares frames through memory (%s=%s)",
              setting.name.c_str(), setting.value.c_str());
    }
    // TRUE overwrites: the plugin path already carries the player's folders, and a display named
    // on the command line has to win over an inherited one.
    g_setenv(setting.name.c_str(), setting.value.c_str(), TRUE);
  }
}

StartupFacts this_process_facts(std::span<char* const> arguments) {
  std::error_code unknown;
  // A failed read sets the error code instead of throwing, and the sound folder is then left out
  // rather than looked up relative to an empty path.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unknown);
  return {.player = [](const char* name) { return std::getenv(name); },
          .display_option = display_option(arguments),
          .nvidia_proprietary = nvidia_proprietary_driver(),
          .probe_gpu = probe_gpu_devices,
          .sound_plugin_directory =
              unknown ? std::nullopt : sound_plugin_directory(program.parent_path())};
}

std::optional<std::string> sound_plugin_directory(const std::filesystem::path& program_directory) {
  for (const std::filesystem::path& folder :
       {program_directory / TK_SOUND_PLUGIN_FOLDER,
        (program_directory / TK_SOUND_PLUGIN_INSTALLED).lexically_normal()}) {
    std::error_code ignored;
    // A candidate that is missing or cannot be examined counts as not found, and the loop moves
    // on.
    if (std::filesystem::is_regular_file(folder / TK_SOUND_PLUGIN_FILE, ignored)) {
      return folder.string();
    }
  }
  return std::nullopt;
}

std::optional<std::string> display_option(std::span<char* const> arguments) {
  constexpr std::string_view kOption = "--display";
  std::optional<std::string> value;
  for (std::size_t i = 1; i < arguments.size() && arguments[i] != nullptr; ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") break;
    if (argument == kOption) {
      // The name is consumed together with the option, so a "--" right after it is taken as the
      // display's name and does not end the scan. A trailing "--display" without a name keeps any
      // earlier value.
      if (i + 1 < arguments.size() && arguments[i + 1] != nullptr) value = arguments[++i];
    } else if (argument.starts_with(kOption) && argument[kOption.size()] == '=') {
      // The exact match was handled above, so an argument reaching this branch has a character
      // after the option's name to test. "--display=:1" gives ":1".
      value = std::string(argument.substr(kOption.size() + 1));
    }
  }
  return value;
}

std::optional<EnvironmentSetting> display_variable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // ":0" therefore sets DISPLAY, and "wayland-1" sets WAYLAND_DISPLAY.
  const bool x11 = name.find(':') != std::string_view::npos;
  return EnvironmentSetting{x11 ? "DISPLAY" : "WAYLAND_DISPLAY", std::string(name)};
}

bool nvidia_proprietary_driver(const std::filesystem::path& root) {
  std::error_code ignored;
  return std::filesystem::is_directory(root / "sys/module/nvidia", ignored);
}
