// Keeps the log lines written while it lives (info level and above), for tests.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/tracing-config/log.hpp"

namespace dk::transcriber::testing {

class LogCapture {
 public:
  // `on_line` also sees every line, on the thread that writes it.
  explicit LogCapture(std::function<void(std::string_view)> on_line = {}) {
    log::Filter filter;
    log::Filter::parse("info", filter);
    log::install_for_testing(filter, false, [this, on_line = std::move(on_line)](std::string_view line) {
      {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
      }
      if (on_line) on_line(line);
    });
  }
  ~LogCapture() { log::uninstall_for_testing(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines that contain `text`.
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  bool contains(std::string_view text) const { return count(text) > 0; }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return lines_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace dk::transcriber::testing
