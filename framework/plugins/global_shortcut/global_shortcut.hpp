// The framework's global shortcuts ("global-shortcut"), as the pinned
// `@tauri-apps/plugin-global-shortcut` package calls them: `register` grabs key combinations on the
// X display (DISPLAY) and sends each press and release to the page's handler channel as
// {shortcut, id, state: "Pressed" | "Released"}, `shortcut` being the combination's one form
// ("shift+control+KeyK"); `unregister`, `unregister_all` and `is_registered` go by this program's
// own registrations. A combination that another client holds, or that this program registered
// already, is refused; `register` takes all of its combinations or none. A page that goes (reloads,
// navigates, closes) takes its registrations with it, since nothing would hear them.
//
// The program registers none itself; the display is reached at the first registration.
//
// Thread safety: any thread; handlers are sent to from the grabber's thread.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework::global_shortcut {

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::global_shortcut
