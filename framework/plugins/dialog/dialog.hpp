// The framework's dialog plugin ("dialog"): `open` and `save` (file and folder choosers) and
// `message`, `ask`, `confirm`, as the pinned `@tauri-apps/plugin-dialog` package sends them.
//
// `open` answers null (cancelled), one path, or a list of paths when `multiple` is set; `save` null
// or the path. What was picked joins the file plugin's and the asset protocol's scopes for the rest
// of the run (App::allow_user_choice: a folder with its files, or everything below it when
// `recursive` is set), as in the framework, so a file picked on another disk can be read and played.
// `message` answers the clicked button as the package compares it: "Ok", "Cancel", "Yes", "No" for
// the standard buttons, the label itself for custom ones; closing the dialog counts as its last
// button (Cancel, No, or the only Ok). `ask` and `confirm` answer true for the first button.
//
// The dialogs themselves come from a backend: GTK (GtkFileChooserNative, which goes through the
// desktop portal where one runs, and GtkMessageDialog) in the desktop program, or a queue of answers
// where there is no display, so that tests and scripts can pick files without one. With the
// environment variable DK_DIALOG_ANSWERS naming a file, the queue is used even with a display and
// takes its answers from that file, one JSON value per line (see QueueBackend::push).
//
// Dialogs come one at a time, in the order they were asked for (a later one waits until the earlier
// one is closed), so a queue of answers is taken in a known order.
//
// Thread safety: any thread; a dialog's command waits on its pool thread until the dialog closes.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework {
class App;
}

namespace dk::framework::dialog {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string window;  // the label of the window that asked
  std::string title;   // empty: the backend's own
  std::vector<Filter> filters;
  std::optional<std::filesystem::path> default_path;
  bool multiple = false;
  bool directory = false;
  bool recursive = false;  // a folder picked with everything below it
};

struct Button {
  std::string label;   // shown
  std::string answer;  // what `message` answers when it is clicked
};

struct MessageRequest {
  enum class Kind { Info, Warning, Error };
  Kind kind = Kind::Info;
  std::string window;
  std::string title;
  std::string message;
  std::vector<Button> buttons;  // at least one; the last is what closing the dialog means
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The chosen paths; empty when cancelled. Called on a pool thread; may wait for the user.
  virtual std::vector<std::filesystem::path> choose(App& app, const FileRequest& request) = 0;
  // The index of the clicked button; nullopt when the dialog was closed without one.
  virtual std::optional<std::size_t> ask(App& app, const MessageRequest& request) = 0;
};

// GtkFileChooserNative and GtkMessageDialog, shown on the main thread over the asking window.
// Needs GTK initialised with a display and its main loop running.
std::shared_ptr<Backend> gtk_backend();

// Answers from a queue. A queued answer is null (cancel), a path, or a list of paths for a file
// dialog, and null (closed) or a button's answer or label for a message dialog. With the queue empty,
// answers come from the file given to the constructor (one JSON value per line, each taken once),
// and past its end every dialog is cancelled.
class QueueBackend : public Backend {
 public:
  explicit QueueBackend(std::filesystem::path answers_file = {}) : file_(std::move(answers_file)) {}

  void push(Json answer);
  // Every dialog asked for, in order: {"dialog": "open"|"save", "title", "filters", "defaultPath",
  // "multiple", "directory"} or {"dialog": "message", "title", "message", "kind", "buttons"}.
  std::vector<Json> requests() const;

  std::vector<std::filesystem::path> choose(App& app, const FileRequest& request) override;
  std::optional<std::size_t> ask(App& app, const MessageRequest& request) override;

 private:
  Json next(Json request);

  mutable std::mutex mutex_;
  std::deque<Json> queue_;
  std::filesystem::path file_;
  std::size_t file_lines_taken_ = 0;
  std::vector<Json> requests_;
};

// The backend the program uses when none is given: the queue of DK_DIALOG_ANSWERS when that is set,
// GTK when GTK has a display, else an empty queue.
std::shared_ptr<Backend> default_backend();

// The plugin "dialog"; null: `default_backend()`, chosen when the application is built.
framework::Plugin init(std::shared_ptr<Backend> backend = nullptr);
framework::OJson make_bindings_builder();

}  // namespace dk::framework::dialog
