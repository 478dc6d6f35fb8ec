// The base directories by the numbers of the JavaScript API.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "framework/plugins/path/path.hpp"

namespace dk::framework {
namespace {

constexpr std::array<BaseDirectory, 23> kByNumber{
    BaseDirectory::Audio,      BaseDirectory::Cache,     BaseDirectory::Config,       BaseDirectory::Data,
    BaseDirectory::LocalData,  BaseDirectory::Document,  BaseDirectory::Download,     BaseDirectory::Picture,
    BaseDirectory::Public,     BaseDirectory::Video,     BaseDirectory::Resource,     BaseDirectory::Temp,
    BaseDirectory::AppConfig,  BaseDirectory::AppData,   BaseDirectory::AppLocalData, BaseDirectory::AppCache,
    BaseDirectory::AppLog,     BaseDirectory::Desktop,   BaseDirectory::Executable,   BaseDirectory::Font,
    BaseDirectory::Home,       BaseDirectory::Runtime,   BaseDirectory::Template,
};

}  // namespace

BaseDirectory read_json(const Json& value, Tag<BaseDirectory>) {
  const auto number = from_json<std::uint16_t>(value);
  if (number < 1 || number > kByNumber.size()) {
    std::string expected = "one of: 1";
    for (std::size_t n = 2; n < kByNumber.size(); ++n) expected += fmt::format(", {}", n);
    expected += fmt::format(", or {}", kByNumber.size());
    throw JsonError(fmt::format("invalid value: {}, expected {}", number, expected));
  }
  return kByNumber[number - 1];
}

}  // namespace dk::framework

namespace dk::framework::path {

int base_directory_number(BaseDirectory dir) {
  for (std::size_t i = 0; i < kByNumber.size(); ++i)
    if (kByNumber[i] == dir) return static_cast<int>(i + 1);
  return 0;
}

Result<std::filesystem::path> resolve_directory(const BaseDirs& dirs, BaseDirectory dir,
                                                const std::optional<std::string>& sub) {
  std::filesystem::path base = dirs.get(dir);
  if (base.empty()) return std::unexpected(Error::unknown_path());
  if (!sub) return base;
  if (dir != BaseDirectory::Resource) return base / *sub;
  std::filesystem::path inside;
  for (const auto& part : std::filesystem::path(*sub)) {
    if (part == "/") {
      inside /= "_root_";
    } else if (part == "..") {
      inside /= "_up_";
    } else if (!part.empty() && part != ".") {
      inside /= part;
    }
  }
  return base / inside;
}

}  // namespace dk::framework::path
