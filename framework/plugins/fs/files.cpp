#include "framework/plugins/fs/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace dk::framework::fs {
namespace {

constexpr std::string_view kOpenFailed = "failed to open file at path";
constexpr std::string_view kWriteFailed = "failed to write bytes to file at path";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and answers the close's own error number (0 when it went well).
  int close() {
    const int fd = release();
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::optional<std::uint64_t> millis(const struct statx_timestamp& t) {
  const std::int64_t ms = t.tv_sec * 1000 + static_cast<std::int64_t>(t.tv_nsec / 1000000);
  return static_cast<std::uint64_t>(ms < 0 ? -ms : ms);  // before 1970: the distance to it
}

FileInfo info_from(const struct statx& sx) {
  FileInfo f;
  const mode_t m = sx.stx_mode;
  f.is_file = S_ISREG(m);
  f.is_directory = S_ISDIR(m);
  f.is_symlink = S_ISLNK(m);
  f.size = sx.stx_size;
  f.mtime = millis(sx.stx_mtime);
  f.atime = millis(sx.stx_atime);
  if (sx.stx_mask & STATX_BTIME) f.birthtime = millis(sx.stx_btime);
  f.readonly = (m & 0222) == 0;
  f.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  f.ino = sx.stx_ino;
  f.mode = m;
  f.nlink = sx.stx_nlink;
  f.uid = sx.stx_uid;
  f.gid = sx.stx_gid;
  f.rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  f.blksize = sx.stx_blksize;
  f.blocks = sx.stx_blocks;
  return f;
}

// 0, or the error number of the write that failed.
int write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

// Removes `name` below the open folder `parent` (or a path, with AT_FDCWD) and, for a folder,
// everything in it, never following a link. 0 or the error number.
int remove_tree_at(int parent, const char* name) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int error = 0;
  for (const auto& child : names) {
    error = remove_tree_at(::dirfd(dir), child.c_str());
    if (error == ENOENT) error = 0;  // gone meanwhile: nothing left to remove
    if (error) break;
  }
  ::closedir(dir);
  if (error) return error;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// The size of everything below an open folder; links are not followed.
Result<std::uint64_t> folder_size(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error{os_error_text(errno)});
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(Error{os_error_text(error)});
  }
  std::uint64_t total = 0;
  Result<std::uint64_t> result = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view n = entry->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = std::unexpected(Error{os_error_text(errno)});
      break;
    }
    if (S_ISREG(st.st_mode)) {
      total += static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      auto below = folder_size(::dirfd(dir), entry->d_name);
      if (!below) {
        result = below;
        break;
      }
      total += *below;
    }
  }
  ::closedir(dir);
  if (!result) return result;
  return total;
}

// mkdir -p with the framework's rules: an existing folder is fine, anything else in the way is not.
int make_all(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  const int error = errno;
  struct stat st {};
  if (error != ENOENT) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : error;
  if (!path.has_relative_path()) return error;
  if (int parent = make_all(path.parent_path(), mode)) return parent;
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  const int again = errno;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : again;
}

// A fresh file beside `target` for the new content: hidden, unique to this process and write.
Result<std::pair<Fd, std::filesystem::path>> temporary_beside(const Target& target, mode_t mode) {
  static std::atomic<std::uint64_t> counter{0};
  // Names stay within the 255 bytes a folder entry may have.
  const std::string name = target.real.filename().string().substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto temp = target.real.parent_path() / fmt::format(".{}.{}-{}.tmp", name, ::getpid(), counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return std::pair<Fd, std::filesystem::path>(Fd(fd), std::move(temp));
    if (errno != EEXIST) return std::unexpected(failed_at(kOpenFailed, target.shown, errno));
  }
  return std::unexpected(failed_at(kOpenFailed, target.shown, EEXIST));
}

// Puts the finished temporary file in the target's place; with `only_new` it fails with EEXIST
// rather than replace an existing file. 0 or the error number.
int put_in_place(const std::filesystem::path& temp, const std::filesystem::path& target, bool only_new) {
  if (!only_new) return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails the same way on an existing name.
  if (::link(temp.c_str(), target.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

Result<void> append_whole(const Target& target, std::span<const std::uint8_t> data, const WriteOptions& options) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  if (options.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.create) {
    flags |= O_CREAT;
  }
  Fd fd(::open(target.real.c_str(), flags, options.mode.value_or(0666)));
  if (fd.get() < 0) return std::unexpected(failed_at(kOpenFailed, target.shown, errno));
  int error = write_all(fd.get(), data);
  if (!error) error = fd.close();
  if (error) return std::unexpected(failed_at(kWriteFailed, target.shown, error));
  return {};
}

}  // namespace

void to_json(OJson& out, const FileInfo& f) {
  auto time = [](const std::optional<std::uint64_t>& t) { return t ? OJson(*t) : OJson(nullptr); };
  out = OJson{{"isFile", f.is_file},     {"isDirectory", f.is_directory}, {"isSymlink", f.is_symlink},
              {"size", f.size},          {"mtime", time(f.mtime)},        {"atime", time(f.atime)},
              {"birthtime", time(f.birthtime)}, {"readonly", f.readonly}, {"fileAttributes", nullptr},
              {"dev", f.dev},            {"ino", f.ino},                  {"mode", f.mode},
              {"nlink", f.nlink},        {"uid", f.uid},                  {"gid", f.gid},
              {"rdev", f.rdev},          {"blksize", f.blksize},          {"blocks", f.blocks}};
}

void to_json(OJson& out, const DirEntry& e) {
  out = OJson{{"name", e.name}, {"isDirectory", e.is_directory}, {"isFile", e.is_file}, {"isSymlink", e.is_symlink}};
}

OpenFile::~OpenFile() { ::close(fd_); }

Result<std::size_t> OpenFile::write(std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  for (;;) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(failed("failed to write bytes to file", errno));
  }
}

Result<FileInfo> OpenFile::stat() {
  std::lock_guard lock(mutex_);
  struct statx sx {};
  if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::unexpected(failed("failed to get metadata of file", errno));
  return info_from(sx);
}

LineReader::~LineReader() { ::close(fd_); }

Result<std::optional<std::vector<std::uint8_t>>> LineReader::next() {
  std::lock_guard lock(mutex_);
  for (;;) {
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
    const auto newline = std::find(begin, buffer_.end(), std::uint8_t{'\n'});
    if (newline != buffer_.end() || (eof_ && begin != buffer_.end())) {
      std::vector<std::uint8_t> line(begin, newline);
      start_ = static_cast<std::size_t>(newline - buffer_.begin()) + (newline != buffer_.end() ? 1 : 0);
      if (newline != buffer_.end() && !line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (eof_) return std::nullopt;
    buffer_.erase(buffer_.begin(), begin);
    start_ = 0;
    const std::size_t have = buffer_.size();
    buffer_.resize(have + 64 * 1024);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + have, buffer_.size() - have);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int error = errno;
      buffer_.resize(have);
      return std::unexpected(Error{os_error_text(error)});
    }
    buffer_.resize(have + static_cast<std::size_t>(n));
    if (n == 0) eof_ = true;
  }
}

bool exists(const Target& target) {
  struct stat st {};
  return ::stat(target.real.c_str(), &st) == 0;
}

Result<void> make_directory(const Target& target, bool recursive, std::optional<std::uint32_t> mode) {
  const mode_t bits = mode.value_or(0777) & 0777;
  const int error = recursive ? make_all(target.real, bits) : (::mkdir(target.real.c_str(), bits) == 0 ? 0 : errno);
  if (error) return std::unexpected(failed_at("failed to create directory at path", target.shown, error));
  return {};
}

Result<std::vector<DirEntry>> read_directory(const Target& target) {
  auto fail = [&](int error) { return std::unexpected(failed_at("failed to read directory at path", target.shown, error)); };
  DIR* dir = ::opendir(target.real.c_str());
  if (!dir) return fail(errno);
  std::vector<DirEntry> out;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat own {}, led {};
    if (::fstatat(::dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const bool leads = ::fstatat(::dirfd(dir), entry->d_name, &led, 0) == 0;
    out.push_back(DirEntry{std::string(name), leads && S_ISDIR(led.st_mode), leads && S_ISREG(led.st_mode),
                           S_ISLNK(own.st_mode)});
  }
  ::closedir(dir);
  if (error) return fail(error);
  return out;
}

Result<std::vector<std::uint8_t>> read_whole(const Target& target) {
  Fd fd(::open(target.real.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(failed_at(kOpenFailed, target.shown, errno));
  std::vector<std::uint8_t> out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failed_at("failed to read file as text at path", target.shown, errno));
    }
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

Result<FileInfo> stat_path(const Target& target, bool follow) {
  struct statx sx {};
  if (::statx(AT_FDCWD, target.real.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &sx) != 0)
    return std::unexpected(failed_at("failed to get metadata of path", target.shown, errno));
  return info_from(sx);
}

Result<std::uint64_t> size_of(const Target& target) {
  struct stat st {};
  if (::stat(target.real.c_str(), &st) != 0) return std::unexpected(Error{os_error_text(errno)});
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  auto total = folder_size(AT_FDCWD, target.real.c_str());
  if (!total) return std::unexpected(Error{fmt::format("failed to get size at path: {} with error: {}", target.shown,
                                                       total.error().message)});
  return total;
}

Result<void> remove_path(const Target& target, bool recursive) {
  const char* path = target.real.c_str();
  struct stat st {};
  if (::lstat(path, &st) != 0)
    return std::unexpected(failed_at("failed to get metadata of path", target.shown, errno));
  int error = 0;
  if (S_ISREG(st.st_mode)) {
    error = ::unlink(path) == 0 ? 0 : errno;
  } else if (recursive) {
    error = remove_tree_at(AT_FDCWD, path);
  } else if (S_ISDIR(st.st_mode)) {
    error = ::rmdir(path) == 0 ? 0 : errno;
  } else {
    error = ::unlink(path) == 0 ? 0 : errno;  // links, pipes, sockets
  }
  if (error) return std::unexpected(failed_at("failed to remove path", target.shown, error));
  return {};
}

Result<int> open_file(const Target& target, const OpenOptions& o) {
  auto invalid = [&] { return std::unexpected(failed_at(kOpenFailed, target.shown, EINVAL)); };
  int flags = O_CLOEXEC;
  if (o.append) {
    flags |= (o.read ? O_RDWR : O_WRONLY) | O_APPEND;
    if (o.truncate && !o.create_new) return invalid();
  } else if (o.write) {
    flags |= o.read ? O_RDWR : O_WRONLY;
  } else if (o.read) {
    flags |= O_RDONLY;
    if (o.truncate || o.create || o.create_new) return invalid();
  } else {
    return invalid();
  }
  if (o.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else {
    if (o.create) flags |= O_CREAT;
    if (o.truncate) flags |= O_TRUNC;
  }
  if (o.writes()) flags |= O_NOFOLLOW;
  const int fd = ::open(target.real.c_str(), flags, o.mode.value_or(0666));
  if (fd < 0) return std::unexpected(failed_at(kOpenFailed, target.shown, errno));
  return fd;
}

Result<std::shared_ptr<LineReader>> open_lines(const Target& target) {
  const int fd = ::open(target.real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failed_at(kOpenFailed, target.shown, errno));
  return std::make_shared<LineReader>(fd);
}

Result<void> write_whole(const Target& target, std::span<const std::uint8_t> data, const WriteOptions& options) {
  if (options.append) return append_whole(target, data, options);
  const char* path = target.real.c_str();
  auto refuse = [&](int error) { return std::unexpected(failed_at(kOpenFailed, target.shown, error)); };
  struct stat st {};
  const bool present = ::lstat(path, &st) == 0;
  if (!present && errno != ENOENT) return refuse(errno);
  if (present) {
    if (options.create_new) return refuse(EEXIST);
    if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
    // Replacing by rename needs only the folder to be writable: the file's own bits must still count.
    if (::access(path, W_OK) != 0) return refuse(errno);
  } else if (!options.create && !options.create_new) {
    return refuse(ENOENT);
  }

  auto temp = temporary_beside(target, present ? 0600 : options.mode.value_or(0666));
  if (!temp) return std::unexpected(temp.error());
  auto& [fd, temp_path] = *temp;
  int error = present && ::fchmod(fd.get(), st.st_mode & 07777) != 0 ? errno : 0;
  if (!error) error = write_all(fd.get(), data);
  if (!error && ::fsync(fd.get()) != 0) error = errno;
  if (const int closed = fd.close(); !error) error = closed;
  if (!error) {
    error = put_in_place(temp_path, target.real, options.create_new);
    if (error == EEXIST && options.create_new) {
      ::unlink(temp_path.c_str());
      return refuse(EEXIST);
    }
  }
  if (error) {
    ::unlink(temp_path.c_str());
    return std::unexpected(failed_at(kWriteFailed, target.shown, error));
  }
  return {};
}

}  // namespace dk::framework::fs
