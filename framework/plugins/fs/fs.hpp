// The framework's file-system plugin ("fs"): the commands the pinned `@tauri-apps/plugin-fs`
// package sends, with its argument shapes and the framework's answers and error texts on Linux.
// Every path passes the scopes the permission check attached to the call (resolve.hpp); the file
// work itself is in files.hpp. Open files and line readers live in the resource table of the web
// view that opened them (`plugin:resources|close` ends them).
//
// `write_file` and `write_text_file` take the bytes as the raw body, with the headers "path" (the
// path, percent-encoded) and "options" (JSON), and replace the file atomically.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework::fs {

// The plugin "fs" with its sixteen commands.
framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::fs
