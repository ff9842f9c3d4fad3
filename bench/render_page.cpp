// Prints the built-in page, as the program renders it, for the browsers it is compared with.
//   usage: render-page en|tr checking|offline

#include <cstdio>
#include <cstring>

#include "page/offline_page.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render-page en|tr checking|offline\n");
    return 2;
  }
  const Language language = std::strcmp(argv[1], "tr") == 0 ? Language::Turkish : Language::English;
  const PageState state =
      std::strcmp(argv[2], "offline") == 0 ? PageState::Offline : PageState::Checking;
  std::fputs(render_offline_page(language, state).c_str(), stdout);
  return 0;
}
