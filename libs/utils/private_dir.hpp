// A folder of the user's own under a folder everybody may write to (the system's temporary
// folder), for the program's temporary files and its instance socket when the environment names
// no private one.
//
// The usual name, "<base>/dorrinkale-<uid>", is used when it is, or can be made, a directory of
// this user that nobody else may enter. Another user may have taken that name first (a directory,
// a link or a file of theirs): then a fresh directory is made for this process,
// "<base>/dorrinkale-<uid>-XXXXXX" (mode 0700), and every later call with the same base answers it.
//
// Thread safety: any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace dk::utils {

// Whether `dir` is a real directory (not a link) of this user with no access for anybody else.
bool is_private_dir(const std::filesystem::path& dir);

std::expected<std::filesystem::path, std::error_code> private_dir_under(const std::filesystem::path& base);

}  // namespace dk::utils
