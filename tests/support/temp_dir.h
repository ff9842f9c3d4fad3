#pragma once

#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  // Throws when none can be made: a test must never fall back to the working directory.
  TempDir() {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* made = g_dir_make_tmp("tk-test-XXXXXX", &error);
    if (made == nullptr)
      throw std::runtime_error(std::string("no temporary directory: ") + error->message);
    path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
