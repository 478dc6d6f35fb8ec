// The framework's path service ("core:path", invoked as "plugin:path|<command>"): the base
// directories by the numbers the pages send, and the lexical path operations, with the results the
// framework gives on Linux.
//
// The lexical operations see a path as its components: "/" at the start is the root, repeated and
// trailing "/" do not count, "." is dropped (but for a leading one) and ".." removes the component
// before it; nothing reads the disk except `resolve`, which starts at the working directory.
//
// Thread safety: pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "framework/paths.hpp"
#include "framework/plugin.hpp"
#include "framework/plugins/path/error.hpp"

namespace dk::framework {

// A base directory as pages send it: the number of the JavaScript API's `BaseDirectory` (Audio 1 …
// Template 23). Other values fail with "invalid value: 99, expected one of: 1, 2, …, or 23".
BaseDirectory read_json(const Json& value, Tag<BaseDirectory>);

}  // namespace dk::framework

namespace dk::framework::path {

// The number of a base directory in the JavaScript API, 0 for the two it does not have (App, Log).
int base_directory_number(BaseDirectory dir);

// The directory itself, with `sub` appended when given (an absolute `sub` replaces it). Resource
// paths are kept inside the resource directory: "/" becomes "_root_" and ".." becomes "_up_", the way
// resources are laid out when the program is packaged. "unknown path" when the directory cannot be
// determined here.
Result<std::filesystem::path> resolve_directory(const BaseDirs& dirs, BaseDirectory dir,
                                                const std::optional<std::string>& sub);

// The working directory, then each path appended in turn (an absolute one starts over), normalised.
Result<std::string> resolve(const std::vector<std::string>& paths);
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& paths);
Result<std::string> dirname(std::string_view path);
Result<std::string> extname(std::string_view path);
Result<std::string> basename(std::string_view path, const std::optional<std::string>& ext);
bool is_absolute(std::string_view path);

// The plugin "path" with its eight commands.
framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::path
