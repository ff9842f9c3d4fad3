#include <gtest/gtest.h>

#include <vector>

#include "app/child_environment.h"

namespace {

TEST(ChildEnvironment, TheDisplayOptionIsReadAsGtkReadsIt) {
  struct Case {
    std::vector<const char*> arguments;  // after the program's name
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--display", ":1"}, ":1"},
      {{"--display=:2"}, ":2"},
      {{"stray", "--no-such-option", "--display", "wayland-1"}, "wayland-1"},
      {{"--display", ":1", "--display=:3"}, ":3"},
      {{"--display"}, std::nullopt},
      {{"--", "--display", ":1"}, std::nullopt},
      {{"--display", ":1", "--", "--display", ":4"}, ":1"},
      {{"--displayed", ":1"}, std::nullopt},
      {{"--display="}, ""},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("tarvik-korvo")};
    std::string shown;
    for (const char* argument : c.arguments) {
      argv.push_back(const_cast<char*>(argument));
      shown += std::string(argument) + " ";
    }
    argv.push_back(nullptr);
    EXPECT_EQ(display_option(std::span<char* const>(argv.data(), argv.size() - 1)), c.expected)
        << shown;
  }
}

TEST(ChildEnvironment, TheOptionsDisplayIsNamedForTheWebEnginesProcesses) {
  struct Case {
    const char* name;
    std::optional<EnvironmentSetting> expected;
  };
  const Case cases[] = {
      {":1", EnvironmentSetting{"DISPLAY", ":1"}},
      {"localhost:10.0", EnvironmentSetting{"DISPLAY", "localhost:10.0"}},
      {"wayland-1", EnvironmentSetting{"WAYLAND_DISPLAY", "wayland-1"}},
      {"/run/user/1000/wayland-0",
       EnvironmentSetting{"WAYLAND_DISPLAY", "/run/user/1000/wayland-0"}},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(display_variable(c.name), c.expected) << c.name;
}

}  // namespace
