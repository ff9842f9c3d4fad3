#pragma once

// Reads the desktop's colour-scheme preference from the XDG desktop portal once and sets GTK's
// prefer-dark-theme from it. Leaves GTK's setting alone when there is no portal or no usable
// answer.
void apply_color_scheme_preference();

// Follows the portal's SettingChanged signal for the colour scheme on the default main context,
// for the rest of the process. Does nothing when the session bus cannot be reached.
void watch_color_scheme();
