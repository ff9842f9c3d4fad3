#pragma once

#include <string_view>

// Tells the user that the web view could not be created: one line on standard error and a
// desktop notification through notify-send (waited for; its outcome changes nothing).
void report_view_failure(std::string_view error_text);
