#pragma once

#include "view/render_path.h"

// Whether the window starts in full screen: under a handheld's game mode (the gamescope
// compositor, as on the Steam Deck: "gamescope" among XDG_CURRENT_DESKTOP's names), which never
// resizes a window that does not ask for it and gives the player no F11 key.
bool starts_in_full_screen(const Getenv& getenv);
