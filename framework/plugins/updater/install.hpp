// Installing a verified update package on Linux.
//
// The installed program is one folder: the folder of the running executable as it was started (see
// `running_executable` in framework/paths.hpp), holding the executable and everything it loads from
// beside it (the shared libraries its $ORIGIN run path finds, its data). A package is a
// gzip-compressed tar archive of that folder for Linux x86_64: one top folder, of any name, whose
// contents become the installed folder.
//
// The top folder holds a file "VERSION": the package's own version, a semantic version on one line.
// The signature covers it with the rest of the package, so it ties the package to its version: a
// package is installed only as the version the update server offered, and only when that is newer
// than the running program (an old, validly signed package offered as a new version is refused).
//
// Installing unpacks the package into a new folder beside the installed one (same parent, so the same
// file system), checks that it holds the executable and the version expected, and exchanges the two
// folders' names in one rename; the old version's folder is removed afterwards. Until that rename nothing in the installed
// folder has changed, so a failure at any step leaves the installed program as it was. The running
// process keeps its open files and goes on as the old version; started again by the same path, the
// program is the new version.
//
// Archive entries are taken only as plain files, folders and symbolic links, at relative paths
// without "..", and a link may only point inside the folder; anything else fails the install.
//
// Thread safety: callers run one install at a time per folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/plugins/updater/error.hpp"

namespace dk::framework::updater {

// The name of the version file in a package's top folder.
inline constexpr std::string_view kVersionFile = "VERSION";

struct ExpectedVersion {
  std::string offered;  // the version the update server offered
  std::string running;  // the version of the running program
};

// Replaces `installed` with the folder in `package`, which must hold an executable file named
// `executable` and say that it is version `expected.offered`, newer than `expected.running`.
Result<void> install_package(const std::filesystem::path& package, const std::filesystem::path& installed,
                             std::string_view executable, const ExpectedVersion& expected);

}  // namespace dk::framework::updater
