#include "framework/plugins/updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugins/updater/release.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::updater");

namespace dk::framework::updater {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

std::string os_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Whether a link at `inside` (components below the folder) that points to `target` stays inside.
bool link_stays_inside(const std::vector<std::string>& inside, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(inside.size()) - 1;  // the link's own folder
  for (const auto& part : components(target)) {
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() { archive_read_free(a); }
};
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// Unpacks the package's one top folder into `into` (an existing, empty folder with no link on its
// path).
Result<void> unpack(const fs::path& package, const fs::path& into) {
  ReadArchive in;
  DiskWriter out;
  archive_read_support_filter_gzip(in.a);
  archive_read_support_format_tar(in.a);
  // Permissions as given, less the umask (no set-id bits), and never through a link on disk.
  archive_write_disk_set_options(
      out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.a, package.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail("The update package cannot be read: " + archive_text(in.a));
  }
  std::optional<std::string> top;
  // Each link's target is checked as written, and once all are there, as the links resolve together.
  std::vector<std::pair<fs::path, std::string>> links;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("The update package cannot be read: " + archive_text(in.a));
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    auto parts = components(name);
    const auto type = archive_entry_filetype(entry);
    const bool dir = type == AE_IFDIR;
    if (name.starts_with('/') || parts.empty()) return fail("The update package holds an entry at " + name);
    for (const auto& part : parts) {
      if (part == "..") return fail("The update package holds an entry at " + name);
    }
    if (!top) top = parts.front();
    if (parts.front() != *top || (parts.size() == 1 && !dir)) {
      return fail("The update package must hold one folder; it also holds " + name);
    }
    parts.erase(parts.begin());
    if (parts.empty()) continue;  // the top folder itself is `into`
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && !dir && type != AE_IFLNK)) {
      return fail("The update package holds an entry of a kind that is not installed: " + name);
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(parts, target)) {
        return fail("The update package holds a link that points outside its folder: " + name);
      }
    }
    fs::path path = into;
    for (const auto& part : parts) path /= part;
    if (type == AE_IFLNK) links.emplace_back(path, name);
    archive_entry_set_pathname(entry, path.c_str());
    if (archive_write_header(out.a, entry) < ARCHIVE_WARN) {
      return fail("The update cannot be unpacked: " + archive_text(out.a));
    }
    if (type == AE_IFREG) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int d = archive_read_data_block(in.a, &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return fail("The update package cannot be read: " + archive_text(in.a));
        if (archive_write_data_block(out.a, block, size, offset) < ARCHIVE_WARN) {
          return fail("The update cannot be unpacked: " + archive_text(out.a));
        }
      }
    }
    if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) {
      return fail("The update cannot be unpacked: " + archive_text(out.a));
    }
  }
  if (!top) return fail("The update package is empty");
  if (archive_write_close(out.a) != ARCHIVE_OK) return fail("The update cannot be unpacked: " + archive_text(out.a));
  // A link may lead through another ("x" -> "d/l/.." with "d/l" -> ".."): the resolved path tells.
  // One that cannot be resolved (a loop) leads nowhere.
  const std::string inside = fs::canonical(into).native() + "/";
  for (const auto& [path, name] : links) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec && !(resolved.native() + "/").starts_with(inside)) {
      return fail("The update package holds a link that points outside its folder: " + name);
    }
  }
  return {};
}

// The package's own version (its "VERSION" file) must be the offered one and newer than the running
// one.
Result<void> check_version(const fs::path& unpacked, const ExpectedVersion& expected) {
  std::string text;
  {
    std::ifstream in(unpacked / kVersionFile, std::ios::binary);
    char buffer[65];
    in.read(buffer, sizeof buffer);
    text.assign(buffer, static_cast<std::size_t>(in.gcount()));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const auto version = parse_version(text);
  if (!version || text.size() > 64) return fail("The update package does not say which version it is");
  const auto offered = parse_version(expected.offered);
  if (!offered || newer(*version, *offered) || newer(*offered, *version) || version->pre != offered->pre) {
    return fail("The update package is version " + text + ", not the offered version " + expected.offered);
  }
  const auto running = parse_version(expected.running);
  if (!running || !newer(*version, *running)) {
    return fail("The update package's version " + text + " is not newer than the running version " +
                expected.running);
  }
  return {};
}

// Removes a folder of ours; a failure leaves litter, not a broken install, so it is only logged.
void remove_folder(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) DK_WARN("[updater] could not remove {}: {}", path.string(), ec.message());
}

}  // namespace

Result<void> install_package(const fs::path& package, const fs::path& installed, std::string_view executable,
                             const ExpectedVersion& expected) {
  std::error_code ec;
  const fs::path target = fs::canonical(installed, ec);
  struct stat target_stat {};
  if (ec || ::stat(target.c_str(), &target_stat) != 0 || !S_ISDIR(target_stat.st_mode)) {
    return fail("The installed program's folder cannot be found: " + installed.string());
  }
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    return fail("Cannot make a folder beside the installed program: " + os_text(errno));
  }
  const fs::path staging = pattern;
  struct Staging {
    const fs::path& path;
    bool keep = false;
    ~Staging() {
      if (!keep) remove_folder(path);
    }
  } guard{staging};

  if (auto unpacked = unpack(package, staging); !unpacked) return unpacked;
  struct stat exe {};
  if (::lstat((staging / executable).c_str(), &exe) != 0 || !S_ISREG(exe.st_mode) || !(exe.st_mode & S_IXUSR)) {
    return fail("The update package holds no program named " + std::string(executable));
  }
  if (auto version = check_version(staging, expected); !version) {
    DK_WARN("[updater] refused the package: {}", version.error().message);
    return version;
  }
  ::chmod(staging.c_str(), target_stat.st_mode & 07777);

  // One rename exchanges the two folders; where the file system cannot, the old one steps aside first
  // and comes back if the new one cannot take its place.
  fs::path old = staging;
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    const int exchange_error = errno;
    if (exchange_error != EINVAL && exchange_error != ENOSYS) {
      return fail("The update cannot replace the installed program: " + os_text(exchange_error));
    }
    std::string aside = (target.parent_path() / ("." + target.filename().string() + ".old-XXXXXX")).string();
    if (!::mkdtemp(aside.data()) || ::rename(target.c_str(), aside.c_str()) != 0) {
      const int e = errno;
      ::rmdir(aside.c_str());
      return fail("The update cannot replace the installed program: " + os_text(e));
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
      const int e = errno;
      ::rename(aside.c_str(), target.c_str());
      return fail("The update cannot replace the installed program: " + os_text(e));
    }
    old = aside;
  } else {
    guard.keep = true;  // `staging` now names the old version, removed below
  }
  remove_folder(old);
  DK_INFO("[updater] installed the update into {}", target.string());
  return {};
}

}  // namespace dk::framework::updater
