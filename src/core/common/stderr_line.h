#pragma once

#include <string_view>

// Writes `text` and a line feed to standard error as one unit: nothing else the program writes
// there can come between them.
void write_stderr_line(std::string_view text);
