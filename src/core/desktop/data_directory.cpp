#include "desktop/data_directory.h"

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
  // The web engine keeps its paths as UTF-8 text: it cannot be given these bytes, and a lossy
  // copy would be another directory, never checked here. Nothing is made there.
  if (!g_utf8_validate(chosen.path.data(), static_cast<gssize>(chosen.path.size()), nullptr)) {
    g_autofree gchar* shown = g_utf8_make_valid(chosen.path.c_str(), -1);
    write_stderr_line(std::string("tarvik-korvo: not keeping the game's data in ") + shown +
                      " (its name is not UTF-8); this session's progress will not be kept");
    return {std::nullopt};
  }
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
