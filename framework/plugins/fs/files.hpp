// The file operations of the fs plugin on paths that have already passed the scope check
// (resolve.hpp). Each takes a `Target`: the real path to work on and the path as the page named it,
// which the error texts show. Nothing here knows of invocations.
//
// Whole-file writes replace the file atomically: the bytes go to a new file in the same folder,
// which is flushed to the disk and then renamed over the target, so a reader, a crash or a second
// write running at the same time sees either the old or the new content, never a part of one. The
// replaced file's permission bits are kept; a file that may not be written stays unwritten.
//
// Thread safety: the functions are safe from any thread; an `OpenFile` or `LineReader` serialises
// its own use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugins/fs/error.hpp"
#include "framework/plugins/resources/resources.hpp"

namespace dk::framework::fs {

struct Target {
  std::filesystem::path real;  // normalised, links resolved as the scope check saw them
  std::string shown;           // as the page named it, joined to its base directory
};

// A file's metadata the way pages receive it (times in milliseconds since 1970, absent when the
// file system does not keep them).
struct FileInfo {
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> mtime, atime, birthtime;
  bool readonly = false;
  std::uint64_t dev = 0, ino = 0;
  std::uint32_t mode = 0;
  std::uint64_t nlink = 0;
  std::uint32_t uid = 0, gid = 0;
  std::uint64_t rdev = 0, blksize = 0, blocks = 0;
};
void to_json(OJson& out, const FileInfo& info);

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};
void to_json(OJson& out, const DirEntry& entry);

// How `open` opens a file; the same rules as the framework's (read alone by default; create,
// truncate and create_new need write or append, else "Invalid argument").
struct OpenOptions {
  bool read = true;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
  std::optional<std::uint32_t> mode;
  bool writes() const { return write || append || truncate || create || create_new; }
};

// How a whole-file write treats the target: replace it (the default) or add to its end, create it
// when missing (default) or only when missing.
struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
  std::optional<std::uint32_t> mode;
};

// An open file held by a page through the resource table.
class OpenFile : public resources::Resource {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() override;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // "failed to write bytes to file with error: …"
  Result<std::size_t> write(std::span<const std::uint8_t> data);
  // "failed to get metadata of file with error: …"
  Result<FileInfo> stat();

 private:
  std::mutex mutex_;
  int fd_;
};

// The lines of a text file, one at a time, without their "\n" or "\r\n".
class LineReader : public resources::Resource {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader() override;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line; nothing at the end. A read error gives the system's text.
  Result<std::optional<std::vector<std::uint8_t>>> next();

 private:
  std::mutex mutex_;
  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  bool eof_ = false;
};

bool exists(const Target& target);
// "failed to create directory at path: …"
Result<void> make_directory(const Target& target, bool recursive, std::optional<std::uint32_t> mode);
// "failed to read directory at path: …". A link that leads nowhere is listed as a link only.
Result<std::vector<DirEntry>> read_directory(const Target& target);
// "failed to open file at path: …", "failed to read file as text at path: …"
Result<std::vector<std::uint8_t>> read_whole(const Target& target);
// `follow` false describes a link itself. "failed to get metadata of path: …"
Result<FileInfo> stat_path(const Target& target, bool follow);
// A file's size, or everything below a folder added up (links are not followed).
// The bare system text when the path cannot be read, else "failed to get size at path: …".
Result<std::uint64_t> size_of(const Target& target);
// A link is removed itself, never what it leads to; `recursive` removes a folder with everything
// in it. "failed to get metadata of path: …", "failed to remove path: …"
Result<void> remove_path(const Target& target, bool recursive);
// "failed to open file at path: …"
Result<int> open_file(const Target& target, const OpenOptions& options);
Result<std::shared_ptr<LineReader>> open_lines(const Target& target);
// The atomic whole-file write described above ("failed to open file at path: …" when the target
// may not be written, "failed to write bytes to file at path: …" when the bytes cannot be stored).
Result<void> write_whole(const Target& target, std::span<const std::uint8_t> data, const WriteOptions& options);

}  // namespace dk::framework::fs
