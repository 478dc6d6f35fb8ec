#include <fstream>

#include "framework/plugins/dialog/dialog.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::framework::dialog");

namespace dk::framework::dialog {

namespace {

Json request_json(const FileRequest& r) {
  Json filters = Json::array();
  for (const auto& f : r.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
  return {{"dialog", r.kind == FileRequest::Kind::Open ? "open" : "save"},
          {"title", r.title},
          {"filters", filters},
          {"defaultPath", r.default_path ? Json(r.default_path->string()) : Json()},
          {"multiple", r.multiple},
          {"directory", r.directory}};
}

Json request_json(const MessageRequest& r) {
  static constexpr const char* kKinds[] = {"info", "warning", "error"};
  Json labels = Json::array();
  for (const auto& b : r.buttons) labels.push_back(b.label);
  return {{"dialog", "message"},
          {"title", r.title},
          {"message", r.message},
          {"kind", kKinds[static_cast<int>(r.kind)]},
          {"buttons", labels}};
}

}  // namespace

void QueueBackend::push(Json answer) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(answer));
}

std::vector<Json> QueueBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Json QueueBackend::next(Json request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  if (!queue_.empty()) {
    Json answer = std::move(queue_.front());
    queue_.pop_front();
    return answer;
  }
  if (!file_.empty()) {
    // Read afresh each time: a script may add answers while the program runs.
    std::ifstream in(file_);
    std::string line;
    for (std::size_t i = 0; std::getline(in, line);) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (i++ < file_lines_taken_) continue;
      ++file_lines_taken_;
      Json answer = Json::parse(line, nullptr, false);
      if (!answer.is_discarded()) return answer;
      DK_WARN("dialog answer {} is not JSON; cancelling the dialog", file_lines_taken_);
      return nullptr;
    }
  }
  DK_WARN("no dialog answer queued; cancelling the dialog");
  return nullptr;
}

std::vector<std::filesystem::path> QueueBackend::choose(App&, const FileRequest& request) {
  const Json answer = next(request_json(request));
  std::vector<std::filesystem::path> out;
  if (answer.is_string()) out.emplace_back(answer.get<std::string>());
  if (answer.is_array())
    for (const auto& p : answer)
      if (p.is_string()) out.emplace_back(p.get<std::string>());
  return out;
}

std::optional<std::size_t> QueueBackend::ask(App&, const MessageRequest& request) {
  const Json answer = next(request_json(request));
  if (!answer.is_string()) return std::nullopt;
  const std::string& clicked = answer.get_ref<const std::string&>();
  for (std::size_t i = 0; i < request.buttons.size(); ++i)
    if (request.buttons[i].answer == clicked || request.buttons[i].label == clicked) return i;
  return std::nullopt;
}

}  // namespace dk::framework::dialog
