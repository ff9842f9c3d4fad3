#pragma once

#include <glib-object.h>

#include <memory>

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over the reference a constructor handed out; a floating one is sunk first.
template <typename T>
GObjectPtr<T> adopt(T* object) {
  if (object != nullptr && g_object_is_floating(object)) g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

// Takes a new reference on an object owned elsewhere.
template <typename T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}
