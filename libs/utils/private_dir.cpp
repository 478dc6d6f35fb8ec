#include "libs/utils/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::utils");

namespace dk::utils {

namespace fs = std::filesystem;

bool is_private_dir(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::expected<fs::path, std::error_code> private_dir_under(const fs::path& base) {
  const fs::path usual = base / ("dorrinkale-" + std::to_string(::geteuid()));
  // Made here, or found ours: the sticky temporary folder lets no one else move or remove it.
  if ((::mkdir(usual.c_str(), 0700) == 0 || errno == EEXIST) && is_private_dir(usual)) return usual;

  static std::mutex mutex;
  static std::map<fs::path, fs::path> fresh;
  std::lock_guard lock(mutex);
  if (auto it = fresh.find(base); it != fresh.end() && is_private_dir(it->second)) return it->second;
  std::string made = usual.string() + "-XXXXXX";
  if (!::mkdtemp(made.data())) return std::unexpected(std::error_code(errno, std::generic_category()));
  DK_WARN("{} is not a private folder of this user; using {}", usual.string(), made);
  return fresh[base] = fs::path(made);
}

}  // namespace dk::utils
