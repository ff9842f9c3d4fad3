/*
 * Saves the old value of each variable before changing it and puts it back on destruction. The
 * environment belongs to the whole process, so other threads see the change too.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Sets (or unsets, for nullopt) environment variables for one test and restores them after.
class EnvGuard {
 public:
  explicit EnvGuard(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // Copied before apply(), since setenv may invalidate getenv's pointer; a variable that was
      // empty stays distinct from one that was unset.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      apply(name, value);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
