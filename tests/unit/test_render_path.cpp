#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "view/render_path.h"

namespace {

using Env = std::map<std::string, std::string>;

RenderPath decide(const Env& env, GpuDevices devices) {
  const Getenv getenv = [&](const char* name) -> const char* {
    const auto found = env.find(name);
    return found == env.end() ? nullptr : found->second.c_str();
  };
  return render_path_from_environment(getenv).value_or(render_path_from_devices(devices));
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
  };
  const Case cases[] = {
      {"software rasteriser only", {}, software, cpu},
      {"a GPU (beside Mesa's software device)", {}, gpu, webkit},
      {"no answer from the devices", {}, unknown, webkit},
      {"software OpenGL forced, with a GPU", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, gpu, cpu},
      {"forced with true", {{"LIBGL_ALWAYS_SOFTWARE", "true"}}, unknown, cpu},
      {"forced with YES", {{"LIBGL_ALWAYS_SOFTWARE", "YES"}}, gpu, cpu},
      {"forced with y", {{"LIBGL_ALWAYS_SOFTWARE", "y"}}, gpu, cpu},
      {"0 means off", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, gpu, webkit},
      {"false means off", {{"LIBGL_ALWAYS_SOFTWARE", "false"}}, gpu, webkit},
      {"off, and the devices still decide", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, software, cpu},
      {"GALLIUM_DRIVER alone changes nothing", {{"GALLIUM_DRIVER", "llvmpipe"}}, gpu, webkit},
      {"GALLIUM_DRIVER with software forced",
       {{"GALLIUM_DRIVER", "softpipe"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
       gpu,
       cpu},
      {"the user forces WebKit's default with =0",
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
       software,
       webkit},
      {"the user's DMA-BUF switch", {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}, software, webkit},
      {"the user's compositing switch",
       {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
       software,
       webkit},
      {"the user's Skia switch, empty",
       {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}},
       software,
       webkit},
      {"the user's choice over forced software OpenGL",
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
       gpu,
       webkit},
  };
  for (const Case& c : cases) EXPECT_EQ(decide(c.env, c.devices), c.expected) << c.name;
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
