/*
 * Asks EGL which graphics devices exist and derives from the answer how the web view draws.
 * probe_gpu_devices chains the query, egl_device_extensions, to the classification,
 * gpu_devices_from, which needs no EGL and can be given any list. An unanswered step ends as
 * Unknown and so as WebKit's default path. Separately, load_graphics_driver_early initialises a
 * display in the background just for the loading this causes.
 */
#include "engine/render_path.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Compares whole space-separated names, because a plain substring search would also accept a
// longer extension name that contains the wanted one. A null list, which EGL returns on failure,
// has no extensions.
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

RenderPath render_path_from_devices(GpuDevices devices) {
  // Mesa lists its software device beside any GPU, so "a software device exists" proves nothing.
  return devices == GpuDevices::SoftwareOnly ? RenderPath::Cpu : RenderPath::WebKitDefault;
}

std::optional<int> webgl_texture_units(RenderPath path) {
  if (path == RenderPath::Cpu) return 8;
  return std::nullopt;
}

bool animates_at_screen_rate(RenderPath path) {
  return path == RenderPath::WebKitDefault;
}

GpuDevices gpu_devices_from(const std::optional<std::vector<std::optional<std::string>>>& devices) {
  if (!devices || devices->empty()) return GpuDevices::Unknown;
  for (const auto& extensions : *devices) {
    // One device without the software marker settles the answer, and a device with no extension
    // string counts as such. A software device followed by one without a string therefore gives
    // Hardware.
    if (!extensions || !has_extension(extensions->c_str(), "EGL_MESA_device_software")) {
      return GpuDevices::Hardware;
    }
  }
  return GpuDevices::SoftwareOnly;
}

std::optional<std::vector<std::optional<std::string>>> egl_device_extensions() {
  // The web engine links libEGL already, so this only finds it. Not closed: libEGL is the web
  // engine's too, and its vendor libraries do not unload cleanly.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (egl == nullptr) return std::nullopt;
  auto get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl, "eglGetProcAddress"));
  auto query_string = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(dlsym(egl, "eglQueryString"));
  // EGL's client extensions are queried without a display, so nothing has to be initialised first.
  // A null result leaves the enumeration test below false.
  const char* client =
      query_string != nullptr ? query_string(EGL_NO_DISPLAY, EGL_EXTENSIONS) : nullptr;
  const bool enumerates = has_extension(client, "EGL_EXT_device_base") ||
                          (has_extension(client, "EGL_EXT_device_enumeration") &&
                           has_extension(client, "EGL_EXT_device_query"));
  if (get_proc == nullptr || !enumerates) return std::nullopt;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(get_proc("eglQueryDevicesEXT"));
  auto device_string =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(get_proc("eglQueryDeviceStringEXT"));
  EGLint count = 0;
  // With no array to fill, this first call only reports how many devices there are.
  if (query_devices == nullptr || device_string == nullptr || !query_devices(0, nullptr, &count) ||
      count <= 0) {
    return std::nullopt;
  }
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  // The second call writes the count again, and the loop below uses that value, which may be lower
  // than the first.
  if (!query_devices(count, devices.data(), &count) || count <= 0) return std::nullopt;
  std::vector<std::optional<std::string>> extensions;
  for (EGLint i = 0; i < count; ++i) {
    // A null string is kept as an empty optional instead of being dropped, so the device still
    // takes part in the classification.
    const char* listed = device_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    extensions.push_back(listed != nullptr ? std::optional<std::string>(listed) : std::nullopt);
  }
  return extensions;
}

GpuDevices probe_gpu_devices() {
  return gpu_devices_from(egl_device_extensions());
}

void load_graphics_driver_early() {
  // The thread is detached and captures nothing, so it can outlive this call; every failure inside
  // simply ends it.
  std::thread([] {
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (egl == nullptr) return;
    auto get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl, "eglGetProcAddress"));
    auto query_string = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(dlsym(egl, "eglQueryString"));
    auto initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(dlsym(egl, "eglInitialize"));
    if (get_proc == nullptr || query_string == nullptr || initialize == nullptr) return;
    // A display that needs no window system: the driver of the device the engine will use.
    if (!has_extension(query_string(EGL_NO_DISPLAY, EGL_EXTENSIONS),
                       "EGL_MESA_platform_surfaceless")) {
      return;
    }
    auto get_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(get_proc("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr) return;
    EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // The outcome is ignored because the driver code loaded along the way is what is wanted, not
    // the display.
    if (display != EGL_NO_DISPLAY) (void)initialize(display, &major, &minor);
  }).detach();
}
