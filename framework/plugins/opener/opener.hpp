// The framework's opener plugin ("opener"): `open_url`, `open_path` and `reveal_item_in_dir`, as the
// pinned `@tauri-apps/plugin-opener` package sends them, on the Linux desktop.
//
// Addresses and paths pass the scopes the permission check attached to the call: an address must
// match an allowed {"url"} pattern, a path (absolute, normalised) an allowed {"path"} pattern (the
// items to reveal too, before they are looked up); a
// program given as `with` only where the matching entry names it ("app": "<name>" or true). The
// desktop is reached with `xdg-open` (or the program named by `with`) started from an argument
// vector, never through a shell, and without waiting for it. Revealing asks the file manager over
// D-Bus (org.freedesktop.FileManager1.ShowItems); when no file manager answers there, the item's
// folder is opened instead.
//
// Thread safety: any thread; `reveal_items` waits for the session bus (seconds at most).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "framework/plugins/opener/error.hpp"

namespace dk::framework {
struct CommandScopes;
class BaseDirs;
}

namespace dk::framework::opener {

// Opens an address or a path with the user's default program (`xdg-open`), or with `with`.
Result<void> open_with_system(const std::string& target, const std::optional<std::string>& with = std::nullopt);

// Shows the items selected in the file manager, else opens the first item's folder. Every item
// must exist.
Result<void> reveal_items(const std::vector<std::filesystem::path>& items);

// Whether the scopes allow opening `url` or `path` (with the program `with`, when given). A path
// must be absolute; wildcards reach hidden folders too (scope.hpp, Hidden::Wildcard).
bool url_allowed_with(const std::string& url, const std::optional<std::string>& with, const CommandScopes& scopes);
bool path_allowed_with(const std::filesystem::path& path, const std::optional<std::string>& with,
                       const CommandScopes& scopes, const BaseDirs& dirs);

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::opener
