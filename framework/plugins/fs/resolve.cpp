#include "framework/plugins/fs/resolve.hpp"

#include <sys/stat.h>

#include "framework/plugins/path/path.hpp"
#include "framework/scope.hpp"
#include "framework/url.hpp"
#include "libs/text/percent.hpp"
#include "libs/text/utf8.hpp"

namespace dk::framework::fs {
namespace {

// Whether the path still passes through a link. The normalised path has every existing link
// resolved, so what remains is one that leads nowhere (yet), which a write must not follow.
bool passes_through_link(const std::filesystem::path& real) {
  std::filesystem::path prefix;
  for (const auto& part : real) {
    prefix /= part;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

}  // namespace

bool is_utf8(std::string_view text) { return text::utf8_lossy(text) == text; }

Result<std::string> page_path(std::string_view given) {
  // As the framework reads it: a URL when it parses as one with a scheme longer than a drive letter.
  const auto url = Url::parse(given);
  if (!url || url->scheme().size() == 1) return std::string(given);
  const bool local = !url->host() || url->host()->empty() || *url->host() == "localhost";
  if (url->scheme() != "file" || !local) return std::unexpected(Error{"URL is not a valid path"});
  return text::percent_decode(url->path());
}

Result<Target> resolve(const BaseDirs& dirs, const CommandScopes& scopes, std::string_view given,
                       std::optional<BaseDirectory> base, Access access) {
  auto named = page_path(given);
  if (!named) return std::unexpected(named.error());
  std::filesystem::path joined = *named;
  if (base) {
    auto dir = path::resolve_directory(dirs, *base, std::nullopt);
    if (!dir) return std::unexpected(Error{dir.error().to_string()});
    joined = *dir / joined;  // an absolute path stands for itself
  }
  Target target{{}, joined.string()};
  const LastLink last = access == Access::OnLink ? LastLink::Keep : LastLink::Follow;
  auto real = normalise_path(joined, last);
  if (!real || !normalised_path_allowed(*real, scopes.allow, scopes.deny, dirs) ||
      (access == Access::Write && passes_through_link(*real)))
    return std::unexpected(Error{forbidden_path_text(target.shown)});
  target.real = std::move(*real);
  return target;
}

}  // namespace dk::framework::fs
