#include "view/data_directory.h"

#include <glib/gstdio.h>

#include <cstdlib>
#include <string_view>

namespace {

// One "/" between base and component; none added after an empty base or one ending in "/".
std::string join(std::string_view base, std::string_view component) {
  std::string path(base);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += component;
  return path;
}

}  // namespace

std::string data_directory_path() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr) {
    base = join(home, ".local/share");
  } else if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr) {
    base = tmp;
  } else {
    base = "/tmp";
  }
  return join(base, "tarvik-korvo");
}

std::string prepare_data_directory() {
  std::string path = data_directory_path();
  // 0700: the directory holds the game's session cookies, which other local users must not read.
  // Failure is deliberately ignored; the web engine copes with an unusable directory.
  (void)g_mkdir_with_parents(path.c_str(), 0700);
  return path;
}
