#pragma once

// Follows the desktop's colour-scheme preference from the XDG desktop portal for the rest of the
// process: reads it once and then every change (SettingChanged), setting GTK's prefer-dark-theme
// from it on the default main context. Asks without waiting: the answers come while the main
// loop runs, each within a time limit. Leaves GTK's setting alone when there is no bus, no portal
// or no usable answer.
void follow_color_scheme();
