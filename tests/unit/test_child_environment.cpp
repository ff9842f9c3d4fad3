#include <gtest/gtest.h>

#include "app/child_environment.h"

namespace {

TEST(ChildEnvironment, TheDisplayGtkOpenedIsNamedForTheWebEnginesProcesses) {
  struct Case {
    DisplayBackend backend;
    const char* name;
    std::optional<EnvironmentSetting> expected;
  };
  const Case cases[] = {
      {DisplayBackend::X11, ":1", EnvironmentSetting{"DISPLAY", ":1"}},
      {DisplayBackend::X11, "localhost:10.0", EnvironmentSetting{"DISPLAY", "localhost:10.0"}},
      {DisplayBackend::Wayland, "wayland-1", EnvironmentSetting{"WAYLAND_DISPLAY", "wayland-1"}},
      {DisplayBackend::X11, "", std::nullopt},
      {DisplayBackend::Other, "broadway", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(display_variable(c.backend, c.name), c.expected) << c.name;
}

}  // namespace
