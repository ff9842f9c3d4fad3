#pragma once

#include <glib.h>

#include <filesystem>
#include <string>
#include <system_error>

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    g_autofree gchar* made = g_dir_make_tmp("tk-test-XXXXXX", nullptr);
    if (made != nullptr) path_ = made;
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
