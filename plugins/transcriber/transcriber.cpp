#include "plugins/transcriber/transcriber.hpp"

#include <exception>
#include <stdexcept>

#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::transcriber");

namespace dk::transcriber {

using framework::CommandSpec;
using framework::Invocation;
using framework::OJson;
using framework::Reply;

std::shared_ptr<CancelFlag> TaskRegistry::start(const std::string& id) {
  auto flag = std::make_shared<CancelFlag>(false);
  std::lock_guard lock(mutex_);
  tasks_[id] = flag;
  return flag;
}

void TaskRegistry::finish(const std::string& id) {
  std::lock_guard lock(mutex_);
  tasks_.erase(id);
}

bool TaskRegistry::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  it->second->store(true);
  return true;
}

bool TaskRegistry::running(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return tasks_.contains(id);
}

namespace {

Reply transcribe(Invocation& inv) {
  const auto id = inv.args().get<std::string>("id");
  const auto file_path = inv.args().get<std::string>("filePath");
  const auto options = inv.args().get<TranscriptionOptions>("options");

  framework::App& app = inv.app();
  TranscriberState& state = app.state<TranscriberState>();
  const std::shared_ptr<CancelFlag> flag = state.tasks.start(id);
  ProgressSink sink = [&app](const TranscriptionProgress& progress) {
    app.emit_plugin_event("transcriber", "transcription-event", progress_event(progress));
  };
  auto job = app.runtime().spawn_blocking(
      [sink, models_dir = state.models_dir, service = state.service, id, file_path, options, flag] {
        return transcribe_job(sink, models_dir, *service, id, file_path, options, flag);
      });

  std::optional<Result<TranscriptionResult>> outcome;
  std::string join_error;
  try {
    outcome.emplace(job.join());
  } catch (const std::exception& e) {
    join_error = e.what();
  } catch (...) {
    join_error = "unknown failure";
  }
  state.tasks.finish(id);

  if (!outcome) return Reply::error("Task join error: " + join_error);
  return framework::answer(std::move(*outcome));
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "transcribe",
       .params = {{"id", "string"}, {"file_path", "string"}, {"options", "TranscriptionOptions"}},
       .returns = "TranscriptionResult",
       .handler = transcribe},
      {.name = "cancel_transcription",
       .params = {{"id", "string"}},
       .handler = [](Invocation& inv) -> Reply {
         const auto id = inv.args().get<std::string>("id");
         inv.app().state<TranscriberState>().tasks.cancel(id);
         return nullptr;
       }},
      {.name = "unload_model",
       .handler = [](Invocation& inv) -> Reply {
         unload_model(*inv.app().state<TranscriberState>().service);
         return nullptr;
       }},
  };
  return table;
}

}  // namespace

framework::Plugin init(ClientLoader loader) {
  return framework::Plugin("transcriber")
      .event("transcription-event")
      .setup([loader = std::move(loader)](framework::App& app) {
        const auto data = app.paths().app_data();
        if (data.empty()) throw std::runtime_error("transcriber: the application data directory is unknown");
        auto state = std::make_shared<TranscriberState>();
        state->models_dir = data / "models";
        state->service = std::make_shared<runtime::Mutex<TranscriberService>>(TranscriberService(loader));
        app.manage<TranscriberState>(std::move(state));
      })
      .commands(commands());
}

OJson make_bindings_builder() {
  using framework::record_type;
  using framework::variant_type;
  return framework::Bindings("transcriber", commands())
      .type(record_type("TranscriptionOptions",
                        {}, {{"lang", "string"}, {"model_filename", "string"}, {"client_type", "SttClientType | null"}}))
      .type(variant_type("SttClientType", {}, {{"sense_voice_cpp", ""}, {"sense_voice_sherpa", ""}}))
      .type(record_type("TranscriptionSegment", {}, {{"start_ms", "number"}, {"end_ms", "number"}, {"text", "string"}}))
      .type(record_type("TranscriptionProgress", {},
                        {{"id", "string"},
                         {"progress", "number"},
                         {"current_text", "string"},
                         {"segments", "TranscriptionSegment[] | null"},
                         {"is_final", "boolean"}}))
      .type(record_type("TranscriptionResult", {},
                        {{"id", "string"},
                         {"text", "string"},
                         {"duration_ms", "number"},
                         {"segments", "TranscriptionSegment[]"}}))
      .type(variant_type("TranscriptionEvent", {}, {{"Progress", "TranscriptionProgress"}}))
      .event("transcription-event", "TranscriptionEvent")
      .build();
}

}  // namespace dk::transcriber
