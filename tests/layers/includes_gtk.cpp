// Built as a file of the core would be: it must not find GTK.
#include <gtk/gtk.h>
