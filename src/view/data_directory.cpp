#include "view/data_directory.h"

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "common/stderr_line.h"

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

namespace {

struct ChosenPath {
  std::string path;
  bool fallback = false;  // below TMPDIR or /tmp, where other accounts may create things first
};

ChosenPath choose_data_directory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return {join(xdg, "tarvik-korvo")};
  }
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    return {join(join(home, ".local/share"), "tarvik-korvo")};
  }
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr) {
    return {join(tmp, "tarvik-korvo"), true};
  }
  return {join("/tmp", "tarvik-korvo"), true};
}

}  // namespace

std::string data_directory_path() {
  return choose_data_directory().path;
}

DirectoryVerdict judge_data_directory(const struct stat& found, bool fallback, uid_t player) {
  if (fallback && S_ISLNK(found.st_mode)) return {DirectoryUse::Refuse, "a symbolic link"};
  // A file in the way: nothing can be stored there, so nothing can leak either.
  if (!S_ISDIR(found.st_mode)) return {};
  if (found.st_uid != player) return {DirectoryUse::Refuse, "owned by another user"};
  if ((found.st_mode & S_IWOTH) != 0) return {DirectoryUse::Refuse, "anyone can write to it"};
  // Group-writable stays the player's own: with a private group (a umask of 002) that is how
  // the directory was made.
  if ((found.st_mode & (S_IRWXG | S_IRWXO)) != 0) return {DirectoryUse::Narrow, "open to others"};
  return {};
}

DataDirectory prepare_data_directory() {
  const ChosenPath chosen = choose_data_directory();
  // 0700: the directory holds the game's session cookies, which other local users must not read.
  // Failure is deliberately ignored; the web engine copes with an unusable directory.
  (void)g_mkdir_with_parents(chosen.path.c_str(), 0700);
  struct stat found {};
  const int looked =
      chosen.fallback ? lstat(chosen.path.c_str(), &found) : stat(chosen.path.c_str(), &found);
  if (looked != 0) return {chosen.path};
  const DirectoryVerdict verdict = judge_data_directory(found, chosen.fallback, geteuid());
  switch (verdict.use) {
    case DirectoryUse::Use:
      break;
    case DirectoryUse::Narrow:
      if (chmod(chosen.path.c_str(), found.st_mode & S_IRWXU) == 0) {
        write_stderr_line("tarvik-korvo: " + chosen.path + " was " + verdict.reason +
                          "; it is now readable by you alone");
      }
      break;
    case DirectoryUse::Refuse:
      write_stderr_line("tarvik-korvo: not keeping the game's data in " + chosen.path + " (" +
                        verdict.reason + "); this session's progress will not be kept");
      return {std::nullopt};
  }
  return {chosen.path};
}
