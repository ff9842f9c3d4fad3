#include "app/game_mode.h"

#include <glib.h>

#include <string_view>

bool starts_in_full_screen(const Getenv& getenv) {
  const char* desktops = getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return false;
  // A colon-separated list of names, as the desktop entry specification has it.
  std::string_view rest(desktops);
  while (true) {
    const auto end = rest.find(':');
    const std::string_view name = rest.substr(0, end);
    if (name.size() == 9 && g_ascii_strncasecmp(name.data(), "gamescope", 9) == 0) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}
