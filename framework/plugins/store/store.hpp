// The framework's key-value store ("store"), as the pinned `@tauri-apps/plugin-store` package calls
// it: JSON objects kept in files below the application data directory, each loaded once and held by
// the pages as a resource of the whole application (every window reaches the same store by the same
// number; a page that reloads keeps it).
//
// `load` gives the store of a path, loading it on the first call: the file's members over the
// given defaults (`overrideDefaults`: the file alone). A missing file is an empty store; a file that
// cannot be read or is not a JSON object fails the load and stays as it is, so it is never replaced
// by what a new store would save. A path is relative to the data directory and stays inside it.
//
// Every change emits "store://change" {path, resourceId, key, value, exists} to every page, and
// with auto-save (on unless `autoSave` is false; the number is the quiet time in milliseconds
// before the write, 100 by default) the file is written once the changes pause. Files are written
// whole, pretty-printed, through the file plugin's atomic replace. Unsaved changes are written
// when the store is closed and when the program exits.
//
// Thread safety: the commands run one at a time, in order; auto-saves run on a thread of the
// plugin's own.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework::store {

// The event every change emits.
inline constexpr const char* kChangeEvent = "store://change";

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::store
