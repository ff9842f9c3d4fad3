#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

// The per-user directory of the web engine's data: the raw bytes of a path, never converted.
// Chosen from XDG_DATA_HOME (when absolute), HOME/.local/share, TMPDIR or /tmp, with
// "tarvik-korvo" appended.
std::string data_directory_path();

// What the program makes of the directory it found at the path (lstat for the fallback bases,
// TMPDIR and /tmp, where anyone may have put something first; stat otherwise).
enum class DirectoryUse {
  Use,     // the player's own, readable by the player alone; or nothing storable (no directory)
  Narrow,  // the player's own, but others may read it: taken back to the player alone
  Refuse,  // another account could read or change what is stored: never used
};
struct DirectoryVerdict {
  DirectoryUse use = DirectoryUse::Use;
  const char* reason = "";  // why it is narrowed or refused, for the line on standard error
};
DirectoryVerdict judge_data_directory(const struct stat& found, bool fallback, uid_t player);

// Where the game's website data goes. Without a path, nowhere: it is kept in memory for this run.
struct DataDirectory {
  std::optional<std::string> path;
};

// Resolves the path and creates it with every missing ancestor (mode 0700). A path that is not
// UTF-8 (the web engine's paths are UTF-8 text), a directory the player does not own, that anyone
// can write, or a symbolic link at a fallback base is not used: one line on standard error says
// this run's progress will not be kept. One the player owns but others may read is narrowed to
// 0700, with one line. Otherwise silent, also when the directory cannot be made: the path comes
// back all the same.
DataDirectory prepare_data_directory();
