#pragma once

#include <gio/gio.h>

#include <span>
#include <string_view>

// Bytes of an asset compiled into the program (assets/), e.g. "offline-page.html".
// The assets are part of the binary, so a missing one is a build fault: fatal_error.
std::span<const unsigned char> compiled_asset(std::string_view name);
