/*
 * Finds a parent's live children by reading the stat file of each numbered folder below the given
 * process directory. Processes may end during the scan, so an entry that cannot be read or parsed
 * is skipped.
 */
#include "engine/engine_processes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr std::size_t COMMAND_NAME_LENGTH = 15;

}  // namespace

std::vector<pid_t> child_processes_named(pid_t parent, std::string_view name,
                                         const std::filesystem::path& proc) {
  // The wanted name is cut as the kernel cuts its own, or a 16-character name such as
  // "WebKitWebProcess" would never match.
  const std::string_view wanted = name.substr(0, COMMAND_NAME_LENGTH);
  std::vector<pid_t> found;
  std::error_code unreadable;
  for (const auto& entry : std::filesystem::directory_iterator(proc, unreadable)) {
    const std::string number = entry.path().filename().string();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
    // The whole folder name must be a number, which drops entries such as "self".
    if (error != std::errc() || end != number.data() + number.size()) continue;
    std::ifstream file(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses itself.
    const auto open = stat.find('(');
    // Searching from the end keeps a name like "a) b" whole in "42 (a) b) S 7".
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    if (std::string_view(stat).substr(open + 1, close - open - 1) != wanted) continue;
    char state = 0;
    pid_t ppid = 0;
    const std::string rest = stat.substr(close + 1);
    if (std::sscanf(rest.c_str(), " %c %d", &state, &ppid) != 2) continue;
    // Zombies and dead processes still have an entry but no longer run.
    if (ppid == parent && state != 'Z' && state != 'X') found.push_back(pid);
  }
  std::sort(found.begin(), found.end());
  return found;
}
