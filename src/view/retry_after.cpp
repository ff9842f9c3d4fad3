/*
 * Turns a Retry-After value, either a number of seconds or an HTTP date, into a wait from `now`.
 * Blanks around it are ignored, and anything else gives no value.
 */
#include "view/retry_after.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Digits beyond what fits are a wait longer than anyone takes.
    if (value.size() > 9) return std::chrono::seconds(999'999'999);
    // At most nine digits get here, so the number fits even a 32-bit long: "120" gives 120
    // seconds.
    return std::chrono::seconds(std::stol(std::string(value)));
  }
  // An HTTP date, as servers send it: "Sun, 06 Nov 1994 08:49:37 GMT".
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string text(value);
  char weekday[4] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // `%n` is not counted among the 8 fields; it tells where parsing stopped, so trailing text is
  // refused. The weekday is read but not compared with the date.
  if (std::sscanf(text.c_str(), "%3[A-Za-z], %d %3[A-Za-z] %d %d:%d:%d %3[A-Z]%n", weekday, &day,
                  month, &year, &hour, &minute, &second, zone, &used) != 8 ||
      static_cast<std::size_t>(used) != text.size() || std::string_view(zone) != "GMT") {
    return std::nullopt;
  }
  const auto* found = std::find(std::begin(kMonths), std::end(kMonths), std::string_view(month));
  if (found == std::end(kMonths) || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60 || year < 1970) {
    return std::nullopt;
  }
  g_autoptr(GDateTime) date = g_date_time_new_utc(
      year, static_cast<int>(found - std::begin(kMonths)) + 1, day, hour, minute, second);
  // Null for days the month lacks, such as 31 February.
  if (date == nullptr) return std::nullopt;
  const auto until =
      std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(date)));
  // Rounded up so the wait never ends early: 30.2 seconds become 31, and a past date gives 0.
  return std::max(std::chrono::seconds(0), std::chrono::ceil<std::chrono::seconds>(until - now));
}
