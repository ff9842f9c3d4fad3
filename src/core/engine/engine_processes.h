#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

// The web engine's helper processes of this program, as the system lists them below `proc`
// (/proc; a test's folder in tests): the live children of `parent` whose command name is `name`
// (the kernel keeps its first 15 characters), in increasing order.
std::vector<pid_t> child_processes_named(pid_t parent, std::string_view name,
                                         const std::filesystem::path& proc = "/proc");
