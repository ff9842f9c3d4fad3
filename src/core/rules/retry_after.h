#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// The wait a Retry-After header's value asks for: a number of seconds, or an HTTP date, which
// counts from `now`. Nothing when it says nothing usable; a date in the past asks for no wait.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);
