#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "view/render_path.h"

namespace {

using Env = std::map<std::string, std::string>;

// The program's choice for an environment and what the devices would say; whether they were
// asked at all.
std::pair<RenderPath, bool> decide(const Env& env, GpuDevices devices) {
  const Getenv getenv = [&](const char* name) -> const char* {
    const auto found = env.find(name);
    return found == env.end() ? nullptr : found->second.c_str();
  };
  bool asked = false;
  const RenderPath path = choose_render_path(getenv, [&] {
    asked = true;
    return devices;
  });
  return {path, asked};
}

TEST(RenderPath, CpuOnlyForSoftwareOpenGlAndTheUsersChoiceWins) {
  const auto cpu = RenderPath::Cpu, webkit = RenderPath::WebKitDefault;
  const auto software = GpuDevices::SoftwareOnly, gpu = GpuDevices::Hardware,
             unknown = GpuDevices::Unknown;
  struct Case {
    const char* name;
    Env env;
    GpuDevices devices;
    RenderPath expected;
    bool devices_asked;  // only when the environment leaves the choice open
  };
  const Case cases[] = {
      {"software rasteriser only", {}, software, cpu, true},
      {"a GPU (beside Mesa's software device)", {}, gpu, webkit, true},
      {"no answer from the devices", {}, unknown, webkit, true},
      {"software OpenGL forced, with a GPU", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, gpu, cpu, false},
      {"forced with true", {{"LIBGL_ALWAYS_SOFTWARE", "true"}}, unknown, cpu, false},
      {"forced with YES", {{"LIBGL_ALWAYS_SOFTWARE", "YES"}}, gpu, cpu, false},
      {"forced with y", {{"LIBGL_ALWAYS_SOFTWARE", "y"}}, gpu, cpu, false},
      {"0 means off", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, gpu, webkit, true},
      {"false means off", {{"LIBGL_ALWAYS_SOFTWARE", "false"}}, gpu, webkit, true},
      {"off, and the devices still decide", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, software, cpu, true},
      {"GALLIUM_DRIVER alone changes nothing", {{"GALLIUM_DRIVER", "llvmpipe"}}, gpu, webkit, true},
      {"GALLIUM_DRIVER with software forced",
       {{"GALLIUM_DRIVER", "softpipe"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
       gpu,
       cpu,
       false},
      {"the user forces WebKit's default with =0",
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
       software,
       webkit,
       false},
      {"the user's DMA-BUF switch",
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
       software,
       webkit,
       false},
      {"the user's compositing switch",
       {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
       software,
       webkit,
       false},
      {"the user's own way of sharing frames",
       {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}},
       software,
       webkit,
       false},
      {"the user's Skia switch, empty",
       {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}},
       software,
       webkit,
       false},
      {"the user's choice over forced software OpenGL",
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
       gpu,
       webkit,
       false},
  };
  for (const Case& c : cases) {
    const auto [path, asked] = decide(c.env, c.devices);
    EXPECT_EQ(path, c.expected) << c.name;
    EXPECT_EQ(asked, c.devices_asked) << c.name;
    // WebGL pages are told 8 texture units exactly where the CPU path draws: software OpenGL.
    EXPECT_EQ(webgl_texture_units(path), c.expected == cpu ? std::optional<int>(8) : std::nullopt)
        << c.name;
    // Where every frame is painted, the program draws the waiting page's ring.
    EXPECT_EQ(ring_motion(path), c.expected == cpu ? RingMotion::Drawn : RingMotion::Turned)
        << c.name;
  }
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
