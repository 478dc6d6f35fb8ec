// The transcriber plugin: `transcribe` (a file to timed text, with progress on
// "plugin:transcriber:transcription-event"), `cancel_transcription` and `unload_model`.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "plugins/transcriber/service.hpp"

namespace dk::transcriber {

// The cancel flags of running transcriptions by task id. Every job has its own flag. A second
// request under an id that is still running replaces the entry, so a cancel reaches only the newer
// job, and the end of either job removes the id.
//
// Thread safety: any thread.
class TaskRegistry {
 public:
  std::shared_ptr<CancelFlag> start(const std::string& id);
  void finish(const std::string& id);
  // Raises the flag registered under `id`; false when there is none.
  bool cancel(const std::string& id);
  bool running(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CancelFlag>> tasks_;
};

// The plugin's managed state.
struct TranscriberState {
  std::filesystem::path models_dir;  // the application data directory joined with "models"
  TaskRegistry tasks;
  SharedService service;
};

// The plugin "transcriber". `loader` builds the engines (tests put a stand-in there).
framework::Plugin init(ClientLoader loader = default_client_loader());

// The typed description of the commands, records and event from which the interface's bindings
// are made: {"plugin", "commands": [...], "types": [...], "events": [...]}.
framework::OJson make_bindings_builder();

}  // namespace dk::transcriber
