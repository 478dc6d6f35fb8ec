// The scope checks on what pages name: URLs against URL patterns, paths (normalised, links followed)
// against path globs, in a small folder tree with hidden names and a link that leads out.
//
// Input: a pattern, a newline, then the URL or path (a relative one is taken below the tree).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/scope.hpp"
#include "tools/fuzz/scratch_file.hpp"

using namespace dk::framework;
namespace fs = std::filesystem;

namespace {

struct Fixture {
  Fixture() {
    root = dk::fuzz::scratch_dir("scope");
    dirs = BaseDirs::under(root, "zid.avedozidiri");
    data = dirs.app_data();
    fs::create_directories(data / "models");
    fs::create_directories(data / ".hidden");
    fs::create_directories(root / "outside");
    std::ofstream(data / "models" / "a.bin") << "x";
    std::ofstream(root / "outside" / "secret") << "x";
    fs::create_symlink(root / "outside", data / "out");
    fs::create_symlink("../..", data / "models" / "up");
    fs::create_symlink("loop", data / "loop");
  }
  fs::path root;
  BaseDirs dirs;
  fs::path data;
};

std::vector<std::string_view> parts(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at <= path.size();) {
    const auto slash = std::min(path.find('/', at), path.size());
    if (slash > at) out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void check_url(std::string_view pattern, std::string_view url) {
  const bool matched = url_matches(pattern, url);
  const auto parsed = parse_url(url);
  if (matched && !parsed) __builtin_trap();
  for (unsigned char c : url) {
    if ((c <= 0x20 || c >= 0x7f || c == '\\') && parsed) __builtin_trap();
  }
  // A host is compared as a whole name: a pattern's plain host matches that host alone.
  if (url_matches("http://localhost:*", url) && (parsed->scheme != "http" || parsed->host != "localhost"))
    __builtin_trap();
  if (url_matches("https://**", url) && parsed->scheme != "https") __builtin_trap();
  if (matched && pattern.find("://") != std::string_view::npos) {
    std::string_view host = pattern.substr(pattern.find("://") + 3);
    host = host.substr(0, host.find_first_of("/:"));
    if (!host.empty() && host.find('*') == std::string_view::npos && host.front() != '[' &&
        parsed->host != lower(host))
      __builtin_trap();
  }
  const Json entry = {{"url", std::string(pattern)}};
  if (url_allowed(url, {entry}, {entry})) __builtin_trap();  // a deny entry wins
}

void check_path(const Fixture& f, std::string_view pattern, const fs::path& path) {
  const auto normal = normalise_path(path);
  if (normal) {
    const std::string& text = normal->native();
    if (!text.starts_with('/') || (text.size() > 1 && text.ends_with('/'))) __builtin_trap();
    for (const auto part : parts(text)) {
      if (part == "." || part == "..") __builtin_trap();
    }
    if (text.find("//") != std::string::npos) __builtin_trap();
    const auto again = normalise_path(*normal);
    if (!again || *again != *normal) __builtin_trap();
  }

  const std::vector<Json> allow = {{{"path", std::string(pattern)}}};
  const bool literal = path_allowed(path, allow, {}, f.dirs, LastLink::Follow, Hidden::Literal);
  const bool wildcard = path_allowed(path, allow, {}, f.dirs, LastLink::Follow, Hidden::Wildcard);
  if (literal && (!normal || !wildcard)) __builtin_trap();
  if (path_allowed(path, allow, allow, f.dirs)) __builtin_trap();
  // Hidden names are reached only by a pattern that spells a leading ".".
  if (literal && pattern.find("/.") == std::string_view::npos) {
    for (const auto part : parts(normal->native())) {
      if (part.starts_with('.')) __builtin_trap();
    }
  }

  // However it is spelled, a path the data folder's scope allows lies in the data folder.
  const std::string inside = f.data.native() + "/";
  for (const auto last : {LastLink::Follow, LastLink::Keep}) {
    const std::vector<Json> data_scope = {{{"path", "$APPDATA/**"}}};
    if (path_allowed(path, data_scope, {}, f.dirs, last)) {
      const auto kept = normalise_path(path, last);
      if (!kept || !kept->native().starts_with(inside)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture f;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view pattern = text.substr(0, newline);
  const std::string_view value = text.substr(newline + 1);

  check_url(pattern, value);
  const std::string path = value.starts_with('/') ? std::string(value) : f.root.native() + "/" + std::string(value);
  check_path(f, pattern, path);
  return 0;
}
