// Built as a file of the core would be: it must not find the window side's headers.
#include "ui/site_bar.h"
