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

std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    // Continuation bytes needed, and the allowed range of the first one (no overlongs, no
    // surrogates, nothing above U+10FFFF).
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    }
    std::size_t end = i + 1;
    bool complete = need > 0;
    for (int k = 0; k < need; ++k, ++end) {
      const auto next = end < bytes.size() ? static_cast<unsigned char>(bytes[end]) : 0;
      if (end >= bytes.size() || next < lower || next > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (complete) {
      out.append(bytes.substr(i, end - i));
    } else {
      out += kReplacement;  // one for the whole invalid subpart; the byte that broke it is re-read
    }
    i = end;
  }
  return out;
}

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
