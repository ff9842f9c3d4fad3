/* Preloaded into the shipped binary by the tests to take the one failure branch of the web view's
 * set-up: a view without a user content manager. The program itself has no switch for it. */
#include <stddef.h>

struct _WebKitWebView;
struct _WebKitUserContentManager;

struct _WebKitUserContentManager* webkit_web_view_get_user_content_manager(struct _WebKitWebView* view) {
  (void)view;
  return NULL;
}
