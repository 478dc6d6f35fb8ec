// Window geometry persistence: a table from window label to the window's last size, position and
// flags, kept in one JSON file (".window-state.json" in the application configuration directory),
// written whole with two-space indentation.
//
// Thread safety: any thread. Window queries are made before the table's lock is taken, so a save on
// a worker never holds the lock while it waits for the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "framework/window.hpp"

namespace dk::framework {

// Which parts of a window's state a save records or a restore applies.
enum StateFlags : std::uint32_t {
  kStateSize = 1u << 0,
  kStatePosition = 1u << 1,
  kStateMaximized = 1u << 2,
  kStateVisible = 1u << 3,
  kStateDecorations = 1u << 4,
  kStateFullscreen = 1u << 5,
  kStateAll = (1u << 6) - 1,
};

struct SavedWindowState {
  std::uint32_t width = 0;   // inner size, physical pixels
  std::uint32_t height = 0;
  std::int32_t x = 0;        // outer position, physical pixels
  std::int32_t y = 0;
  std::int32_t prev_x = 0;   // the position before the last recorded one
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const SavedWindowState&) const = default;
};

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

class WindowStateStore {
 public:
  // `config_dir` answers the directory of the file; it throws or answers an empty path when the
  // directory cannot be determined.
  explicit WindowStateStore(std::function<std::filesystem::path()> config_dir,
                            std::string filename = std::string(kWindowStateFile));

  const std::string& filename() const { return filename_; }
  // The file's path; throws WindowError when the directory cannot be determined.
  std::filesystem::path path() const;

  // Records `flags` of every open window and writes the whole table. Answers the text of the first
  // failure; when a window cannot be read, nothing is recorded or written.
  std::optional<std::string> save(WindowManager& windows, std::uint32_t flags);
  // Applies the recorded `flags` of `window` (nothing when the table has no entry for it).
  std::optional<std::string> restore(Window& window, std::uint32_t flags);

  std::map<std::string, SavedWindowState> table();
  // The file's text for a table: labels in order, fields in declared order, two-space indentation.
  static std::string to_json(const std::map<std::string, SavedWindowState>& table);
  static std::map<std::string, SavedWindowState> from_json(const std::string& text);

 private:
  void load_locked();
  std::function<std::filesystem::path()> config_dir_;
  std::string filename_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::map<std::string, SavedWindowState> table_;
};

}  // namespace dk::framework
