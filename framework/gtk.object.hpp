// An owning holder of one GObject reference, for the GTK backend's files.
#pragma once

#include <glib-object.h>

#include <memory>

namespace dk::framework {

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

}  // namespace dk::framework
