/* Preloaded into the shipped binary by the tests to take the one failure branch of the web view's
 * set-up: a view without a user content manager. The program itself has no switch for it.
 * With TK_FAIL_VIEW_LINGER set, the process also stays 2 s longer after its main procedure has
 * returned, so a test can see what it left behind while it is still alive. */
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

struct _WebKitWebView;
struct _WebKitUserContentManager;

struct _WebKitUserContentManager* webkit_web_view_get_user_content_manager(
    struct _WebKitWebView* view) {
  (void)view;
  return NULL;
}

static void linger(void) {
  sleep(2);
}

/* Registered first, so it runs last of the exit handlers. */
__attribute__((constructor)) static void register_linger(void) {
  if (getenv("TK_FAIL_VIEW_LINGER") != NULL) atexit(linger);
}
