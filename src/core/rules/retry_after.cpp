/*
 * Trims blanks, then reads the value as plain digits or, failing that, as an HTTP date measured
 * against the caller's clock reading.
 */
#include "rules/retry_after.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <string>

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // all_of is true for an empty range, so without this return an empty value would reach
  // std::stol, which throws.
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Digits beyond what fits are a wait longer than anyone takes.
    if (value.size() > 9) return std::chrono::seconds(999'999'999);
    // At most nine digits get here, which fits even a 32-bit long.
    return std::chrono::seconds(std::stol(std::string(value)));
  }
  // An HTTP date, in any of the forms HTTP allows.
  const std::string text(value);
  g_autoptr(GDateTime) date = soup_date_time_new_from_http_string(text.c_str());
  if (date == nullptr) return std::nullopt;
  const auto until =
      std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(date)));
  // Rounding up keeps the wait from ending before the date: 2.3 seconds left gives 3.
  return std::max(std::chrono::seconds(0), std::chrono::ceil<std::chrono::seconds>(until - now));
}
