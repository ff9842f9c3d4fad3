#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/render_path.h"

namespace {

// What each path changes beyond the engine's own drawing.
TEST(RenderPath, TheCpuPathTellsWebGlEightUnits) {
  // WebGL pages are told 8 texture units exactly where the CPU path draws: software OpenGL.
  EXPECT_EQ(webgl_texture_units(RenderPath::Cpu), std::optional<int>(8));
  EXPECT_EQ(webgl_texture_units(RenderPath::WebKitDefault), std::nullopt);
  EXPECT_EQ(render_path_from_devices(GpuDevices::SoftwareOnly), RenderPath::Cpu);
  EXPECT_EQ(render_path_from_devices(GpuDevices::Hardware), RenderPath::WebKitDefault);
  EXPECT_EQ(render_path_from_devices(GpuDevices::Unknown), RenderPath::WebKitDefault);
}

TEST(RenderPath, PagesAnimateAtTheScreensOwnRateWhereAGpuDraws) {
  // The CPU path pays for every frame: there the engine's choice (near 60) stays.
  EXPECT_TRUE(animates_at_screen_rate(RenderPath::WebKitDefault));
  EXPECT_FALSE(animates_at_screen_rate(RenderPath::Cpu));
}

TEST(RenderPath, WhatTheDevicesSay) {
  const std::optional<std::string> software = "EGL_MESA_device_software";
  const std::optional<std::string> gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  const std::optional<std::string> none;
  using Devices = std::optional<std::vector<std::optional<std::string>>>;
  const auto listed = [](std::initializer_list<std::optional<std::string>> devices) {
    return Devices(std::in_place, devices);
  };
  struct Case {
    const char* name;
    Devices devices;
    GpuDevices expected;
  };
  const Case cases[] = {
      {"no answer", std::nullopt, GpuDevices::Unknown},
      {"no device", listed({}), GpuDevices::Unknown},
      {"the software device alone", listed({software}), GpuDevices::SoftwareOnly},
      {"one GPU alone", listed({gpu}), GpuDevices::Hardware},
      {"a GPU, then Mesa's software device", listed({gpu, software}), GpuDevices::Hardware},
      {"the software device, then a GPU", listed({software, gpu}), GpuDevices::Hardware},
      {"two software devices", listed({software, software}), GpuDevices::SoftwareOnly},
      {"a device that says nothing (a driver that cannot load)", listed({none, software}),
       GpuDevices::Hardware},
      {"its name inside another's", listed({"EGL_MESA_device_software_x"}), GpuDevices::Hardware},
  };
  for (const Case& c : cases) EXPECT_EQ(gpu_devices_from(c.devices), c.expected) << c.name;
}

TEST(RenderPath, ThisMachinesDevices) {
  // Mesa lists one device per render node (even one whose driver cannot load) and its software
  // device; a machine without render nodes has the software one alone.
  bool render_node = false;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ignored)) {
    render_node |= entry.path().filename().string().starts_with("renderD");
  }
  EXPECT_EQ(probe_gpu_devices(), render_node ? GpuDevices::Hardware : GpuDevices::SoftwareOnly);
}

}  // namespace
