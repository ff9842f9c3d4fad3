#pragma once

#include <string>
#include <string_view>

// The per-user directory of the web engine's data: the raw bytes of a path, never converted.
// Chosen from XDG_DATA_HOME (when absolute), HOME/.local/share, TMPDIR or /tmp, with
// "tarvik-korvo" appended.
std::string data_directory_path();

// The bytes read as UTF-8, each invalid sequence (maximal subpart) replaced by U+FFFD: how the
// path is handed to the web engine, whose paths are UTF-8 strings.
std::string utf8_lossy(std::string_view bytes);

// Resolves the path and creates it with every missing ancestor (mode 0700). Cannot fail: the same
// path comes back whether or not the directory could be made.
std::string prepare_data_directory();
