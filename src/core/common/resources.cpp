#include "common/resources.h"

#include <map>
#include <mutex>
#include <string>

#include "common/fatal_error.h"

extern "C" GResource* tk_get_resource(void);

std::span<const unsigned char> compiled_asset(std::string_view name) {
  // Every asset handed out stays referenced for the life of the process, so the span never
  // outlives the bytes it points into.
  static std::mutex mutex;
  static std::map<std::string, GBytes*, std::less<>> kept;
  std::lock_guard lock(mutex);
  auto found = kept.find(name);
  if (found == kept.end()) {
    const std::string path = "/com/tarvikkorvo/TarvikKorvo/" + std::string(name);
    // Looked up in the resource itself (not the global registry): referencing tk_get_resource
    // keeps the generated object in the link even though the core library is static.
    GBytes* bytes = g_resource_lookup_data(tk_get_resource(), path.c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // A build fault, never a user's: stop with the name rather than run without it.
    if (bytes == nullptr) fatal_error("missing compiled-in asset", path);
    found = kept.emplace(std::string(name), bytes).first;
  }
  gsize size = 0;
  const auto* data = static_cast<const unsigned char*>(g_bytes_get_data(found->second, &size));
  return {data, size};
}
