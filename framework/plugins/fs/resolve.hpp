// From the path a page sends to the `Target` a file operation works on: a plain path or a
// "file://" URL, joined to the base directory the options name, normalised, and checked against the
// scopes the call carries. A refused path answers "forbidden path: " and the path as the page named
// it (joined to its base directory).
//
// Writes and removals never go through a link that leads out of the granted folders: the scope
// check sees where every existing link leads, and a write whose path still passes through a link
// (one that leads nowhere yet) is refused. A removal or lstat works on a link itself.
//
// Thread safety: pure functions (they read the file system).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/acl.hpp"
#include "framework/paths.hpp"
#include "framework/plugins/fs/error.hpp"
#include "framework/plugins/fs/files.hpp"

namespace dk::framework::fs {

enum class Access {
  Read,     // follows links
  Write,    // follows existing links; refuses to pass through any other
  OnLink,   // the last component itself (removal, lstat)
};

bool is_utf8(std::string_view text);

// The path part of a page's path: a "file:" URL's path, else the text as it is.
// "URL is not a valid path" for any other URL.
Result<std::string> page_path(std::string_view given);

Result<Target> resolve(const BaseDirs& dirs, const CommandScopes& scopes, std::string_view given,
                       std::optional<BaseDirectory> base, Access access);

}  // namespace dk::framework::fs
