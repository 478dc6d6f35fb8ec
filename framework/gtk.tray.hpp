// The tray on Linux desktops: an Ayatana application indicator (StatusNotifierItem) with a GTK menu.
// The icon is written as a PNG file to a private directory, because indicators take icons by path.
// With no tray host on the desktop the indicator stays unseen and the program runs on.
//
// Thread safety: main thread only (MenuRegistry calls it there).
#pragma once

#include <filesystem>
#include <memory>

#include "framework/menu.hpp"

namespace dk::framework {

// `icon_dir` is where icon files are written (a private directory of the user's).
std::shared_ptr<TrayBackend> make_gtk_tray_backend(std::filesystem::path icon_dir);

}  // namespace dk::framework
