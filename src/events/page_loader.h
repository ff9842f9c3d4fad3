#pragma once

#include <string>

// What the main loop's handler drives: the game view's two load operations.
class PageLoader {
 public:
  virtual void load_url(const std::string& url) = 0;
  virtual void load_html(const std::string& html) = 0;

 protected:
  ~PageLoader() = default;
};
