// The lexical path operations, component by component, as the framework computes them on Linux.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/plugins/path/path.hpp"

namespace dk::framework::path {
namespace {

enum class Kind { Root, Current, Parent, Normal };

struct Component {
  Kind kind;
  std::string_view text;
  std::size_t end;  // offset just past the component in the path
};

// A leading "." of a relative path is kept as the current directory; any other "." and every empty
// component between separators are left out.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (path.starts_with('/')) {
    out.push_back({Kind::Root, path.substr(0, 1), 1});
    i = 1;
  } else if (path == "." || path.starts_with("./")) {
    out.push_back({Kind::Current, path.substr(0, 1), 1});
    i = 1;
  }
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      out.push_back({Kind::Parent, part, j});
    } else if (!part.empty() && part != ".") {
      out.push_back({Kind::Normal, part, j});
    }
    i = j + 1;
  }
  return out;
}

bool ends_with_separator(std::string_view text) { return text.ends_with('/') || text.ends_with('\\'); }

// Removes "." and "..": ".." takes away the component before it and nothing at the root or at the
// start of a relative path, so the result never holds "..".
std::string normalise_components(std::string_view path) {
  std::string out;
  for (const auto& c : components(path)) {
    switch (c.kind) {
      case Kind::Root: out = "/"; break;
      case Kind::Current: break;
      case Kind::Parent:
        if (out != "/" && !out.empty()) {
          auto slash = out.rfind('/');
          out.resize(slash == std::string::npos ? 0 : (slash == 0 ? 1 : slash));
        }
        break;
      case Kind::Normal:
        if (!out.empty() && !ends_with_separator(out)) out += '/';
        out += c.text;
        break;
    }
  }
  return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
  auto comps = components(path);
  if (comps.empty() || comps.back().kind != Kind::Normal) return std::nullopt;
  return comps.back().text;
}

}  // namespace

Result<std::string> resolve(const std::vector<std::string>& paths) {
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      const int code = errno;
      return std::unexpected(
          Error::current_dir(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"));
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string joined(buffer.c_str());
  for (const auto& p : paths) {
    if (p.starts_with('/')) {
      joined = p;
    } else {
      if (!joined.ends_with('/')) joined += '/';
      joined += p;
    }
  }
  return normalise_components(joined);
}

std::string normalize(std::string_view path) {
  std::string out = normalise_components(path);
  if (out.empty() && (path == ".." || path == ".")) return std::string(path);
  // A trailing separator stays, as in Node's normalize; the root keeps its one "/".
  if (ends_with_separator(path) && !out.ends_with('/')) out += '/';
  return out;
}

std::string join(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& p : paths) {
    joined += p;
    if (!ends_with_separator(p)) joined += '/';
  }
  std::string out = normalise_components(joined);
  return out.empty() ? "." : out;
}

Result<std::string> dirname(std::string_view path) {
  auto comps = components(path);
  if (comps.empty() || comps.back().kind == Kind::Root) return std::unexpected(Error::no_parent());
  comps.pop_back();
  if (comps.empty()) return std::string();
  return std::string(path.substr(0, comps.back().end));
}

Result<std::string> extname(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::unexpected(Error::no_extension());
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::unexpected(Error::no_extension());
  return std::string(name->substr(dot + 1));
}

Result<std::string> basename(std::string_view path, const std::optional<std::string>& ext) {
  auto name = file_name(path);
  if (!name) return std::unexpected(Error::no_basename());
  if (ext && name->ends_with(*ext)) name->remove_suffix(ext->size());
  return std::string(*name);
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

}  // namespace dk::framework::path
