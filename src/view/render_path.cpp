#include "view/render_path.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <glib.h>
#include <strings.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Mesa's own reading of a boolean variable: these are true, everything else is not.
bool mesa_true(const char* value) {
  if (value == nullptr) return false;
  for (const char* yes : {"1", "true", "yes", "y"}) {
    if (strcasecmp(value, yes) == 0) return true;
  }
  return false;
}

const char* name_of(RenderPath path) {
  return path == RenderPath::Cpu ? "the CPU path" : "WebKit's default path";
}

// Compares whole space-separated words, so a name that merely begins a longer one does not match.
bool has_extension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

bool engine_rendering_chosen(const Getenv& getenv) {
  for (const char* webkit :
       {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
        "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"}) {
    if (getenv(webkit) != nullptr) return true;
  }
  return false;
}

std::optional<RenderPath> render_path_from_environment(const Getenv& getenv) {
  if (engine_rendering_chosen(getenv)) return RenderPath::WebKitDefault;
  // GALLIUM_DRIVER alone changes nothing: it picks among the software drivers only together with
  // this one.
  if (mesa_true(getenv("LIBGL_ALWAYS_SOFTWARE"))) return RenderPath::Cpu;
  return std::nullopt;
}

RenderPath render_path_from_devices(GpuDevices devices) {
  // Mesa lists its software device beside any GPU, so "a software device exists" proves nothing.
  return devices == GpuDevices::SoftwareOnly ? RenderPath::Cpu : RenderPath::WebKitDefault;
}

std::optional<int> webgl_texture_units(RenderPath path) {
  if (path == RenderPath::Cpu) return 8;
  return std::nullopt;
}

RingMotion ring_motion(RenderPath path) {
  return path == RenderPath::Cpu ? RingMotion::Drawn : RingMotion::Turned;
}

bool animates_at_screen_rate(RenderPath path) {
  return path == RenderPath::WebKitDefault;
}

GpuDevices probe_gpu_devices() {
  // The web engine links libEGL already, so this only finds it.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (egl == nullptr) return GpuDevices::Unknown;
  GpuDevices result = GpuDevices::Unknown;
  auto get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl, "eglGetProcAddress"));
  auto query_string = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(dlsym(egl, "eglQueryString"));
  const char* client =
      query_string != nullptr ? query_string(EGL_NO_DISPLAY, EGL_EXTENSIONS) : nullptr;
  const bool enumerates = has_extension(client, "EGL_EXT_device_base") ||
                          (has_extension(client, "EGL_EXT_device_enumeration") &&
                           has_extension(client, "EGL_EXT_device_query"));
  if (get_proc != nullptr && enumerates) {
    auto query_devices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(get_proc("eglQueryDevicesEXT"));
    auto device_string =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(get_proc("eglQueryDeviceStringEXT"));
    EGLint count = 0;
    if (query_devices != nullptr && device_string != nullptr && query_devices(0, nullptr, &count) &&
        count > 0) {
      std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
      if (query_devices(count, devices.data(), &count) && count > 0) {
        result = GpuDevices::SoftwareOnly;
        // A render node whose driver cannot load is still listed as a device of its own, so it
        // counts as a GPU here, and WebKit's default applies as before.
        for (EGLint i = 0; i < count && result == GpuDevices::SoftwareOnly; ++i) {
          if (!has_extension(device_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS),
                             "EGL_MESA_device_software")) {
            result = GpuDevices::Hardware;
          }
        }
      }
    }
  }
  // Not closed: libEGL is the web engine's too, and its vendor libraries do not unload cleanly.
  return result;
}

RenderPath choose_render_path(const Getenv& getenv, const std::function<GpuDevices()>& probe) {
  if (auto decided = render_path_from_environment(getenv)) {
    g_debug("drawing on %s, as the environment asks", name_of(*decided));
    return *decided;
  }
  const GpuDevices devices = probe();
  const RenderPath path = render_path_from_devices(devices);
  g_debug("drawing on %s, for the graphics devices (%s)", name_of(path),
          devices == GpuDevices::SoftwareOnly ? "software only"
          : devices == GpuDevices::Hardware   ? "a GPU"
                                              : "no answer");
  return path;
}

RenderPath choose_render_path() {
  return choose_render_path([](const char* name) { return std::getenv(name); }, probe_gpu_devices);
}
