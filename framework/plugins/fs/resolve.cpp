#include "framework/plugins/fs/resolve.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>

#include "framework/plugins/path/path.hpp"
#include "framework/scope.hpp"

namespace dk::framework::fs {
namespace {

// The scheme of a URL ("file", "https"), or nothing when the text is a plain path. One letter
// before the colon is a drive name, not a scheme.
std::optional<std::string> scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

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

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t more;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (i + more >= text.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMin[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += more + 1;
  }
  return true;
}

Result<std::string> page_path(std::string_view given) {
  const auto scheme = scheme_of(given);
  if (!scheme) return std::string(given);
  const Error not_a_path{"URL is not a valid path"};
  if (*scheme != "file") return std::unexpected(not_a_path);
  std::string_view rest = given.substr(given.find(':') + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string host(rest.substr(0, slash));
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!host.empty() && host != "localhost") return std::unexpected(not_a_path);
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  std::string path = percent_decode(rest);
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  if (path.find('\0') != std::string::npos) return std::unexpected(not_a_path);
  return path;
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
  if (!real || !path_allowed(joined, scopes, dirs, last) || (access == Access::Write && passes_through_link(*real)))
    return std::unexpected(Error{forbidden_path_text(target.shown)});
  target.real = std::move(*real);
  return target;
}

}  // namespace dk::framework::fs
