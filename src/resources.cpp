#include "resources.h"

#include <string>

extern "C" GResource* tk_get_resource(void);

std::span<const unsigned char> compiled_asset(std::string_view name) {
  const std::string path = "/com/tarvikkorvo/TarvikKorvo/" + std::string(name);
  // Looked up in the resource itself (not the global registry): referencing tk_get_resource keeps
  // the generated object in the link even though the core library is static.
  GBytes* bytes =
      g_resource_lookup_data(tk_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  g_assert(bytes != nullptr);
  gsize size = 0;
  const auto* data = static_cast<const unsigned char*>(g_bytes_get_data(bytes, &size));
  // Compiled-in resource data is static; the GBytes only wraps it, so the span outlives it.
  g_bytes_unref(bytes);
  return {data, size};
}
