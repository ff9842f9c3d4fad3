#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "page/offline_page.h"

// How the web view draws. WebKit's default composites with OpenGL, which is fast on a GPU and
// costs a saturated machine when OpenGL is a software rasteriser (virtual machines, remote
// desktops, unsupported graphics): there the CPU path draws every frame for a fraction of the
// cost, WebGL included.
enum class RenderPath { WebKitDefault, Cpu };

// What the graphics devices say, as far as they can be asked.
enum class GpuDevices {
  Unknown,       // no answer: no EGL, no device enumeration, no device
  SoftwareOnly,  // every device is a software rasteriser
  Hardware,      // at least one device is not
};

// Reads one environment variable: its value, or null when it is not set.
using Getenv = std::function<const char*(const char*)>;

// The path for what the devices said: the CPU path only when there is no device but software
// ones. With any doubt, WebKit's default.
RenderPath render_path_from_devices(GpuDevices devices);

// What the devices say, from each device's extension string in EGL's order (a device may have
// none); nothing when they could not be asked. A device without EGL_MESA_device_software is a
// GPU (one whose driver cannot load is listed too, and counts as one).
GpuDevices gpu_devices_from(const std::optional<std::vector<std::optional<std::string>>>& devices);

// Each EGL device's extension string (EGL_EXT_device_enumeration and _query, or
// EGL_EXT_device_base); nothing when EGL or the extensions are missing. Loads libEGL if needed.
std::optional<std::vector<std::optional<std::string>>> egl_device_extensions();

// gpu_devices_from(egl_device_extensions()); never fails.
GpuDevices probe_gpu_devices();

// Loads the graphics driver (an EGL display of its own, never ended) on a thread of its own. The
// web engine's first view initialises EGL on the main thread before its first web process
// starts; with the driver's code (and its shader compiler's) already loaded and linked, that costs
// a fraction. Started while nothing else loads libraries (after GTK's start): the dynamic loader
// lets one thread load at a time.
void load_graphics_driver_early();

// How many texture units a WebGL page is told its fragment shaders may sample, or nothing for
// the real number. Sprite engines build one shader branch per unit, and software OpenGL runs
// every branch for every pixel, so on the CPU path pages are told 8, the least any WebGL
// implementation offers; the real units stay usable. With a GPU, WebKit's own answer.
std::optional<int> webgl_texture_units(RenderPath path);

// Whether pages animate at the screen's own rate (WebKit otherwise rounds it to the divisor
// nearest 60: 72 on a 144 Hz screen, 60 on a 120 Hz one): where a GPU draws, yes; on the CPU path
// every frame costs CPU, and the engine's choice stays.
bool animates_at_screen_rate(RenderPath path);
