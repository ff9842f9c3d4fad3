#pragma once

#include <string_view>

// A start-up step without whose result the program cannot go on: one line on standard error,
// then abort(3). No clean-up runs.
[[noreturn]] void fatal_error(std::string_view message, std::string_view description);
