// Times the choice of the rendering path as start-up makes it: after GTK has started, in a
// process that links the same libraries as the program (libEGL among them).
//   usage: gpu-probe        prints the devices' answer, the path and the milliseconds it took

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "engine/render_path.h"

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  (void)webkit_get_major_version();  // the web engine's libraries are loaded, as in the program
  const auto start = std::chrono::steady_clock::now();
  const GpuDevices devices = probe_gpu_devices();
  const auto took = std::chrono::steady_clock::now() - start;
  const char* names[] = {"unknown", "software-only", "hardware"};
  std::printf("%s %s %.2f\n", names[static_cast<int>(devices)],
              render_path_from_devices(devices) == RenderPath::Cpu ? "cpu" : "default",
              std::chrono::duration<double, std::milli>(took).count());
  return 0;
}
