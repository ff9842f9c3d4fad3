// Built as a file of the core would be: it must not find WebKit.
#include <webkit2/webkit2.h>
