// Built as a file of the core would be: the core's own headers and GLib's are found.
#include <gio/gio.h>

#include "events/app_event.h"
#include "rules/event_handler.h"
