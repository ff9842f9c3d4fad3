/*
 * Prints both texts by explicit length, as a string_view need not end in a zero byte.
 */
#include "common/fatal_error.h"

#include <cstdio>
#include <cstdlib>

void fatal_error(std::string_view message, std::string_view description) {
  std::fprintf(stderr, "tarvik-korvo: %.*s: %.*s\n", static_cast<int>(message.size()),
               message.data(), static_cast<int>(description.size()), description.data());
  std::abort();
}
