// Deep links: URLs of the schemes the built-in configuration claims ("deep-link" → "desktop" →
// "schemes") that the program is started with. On Linux the desktop starts the program with the URL
// as an argument; the single-instance facility hands such a launch to the running instance, where
// `handle_cli_arguments` turns it into the application event "deep-link://new-url" with a JSON array
// of the URL strings. The URLs of the program's own launch are kept for "plugin:deep-link|get_current"
// and emit nothing (nobody listens yet while plugins are set up).
//
// Thread safety: any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace dk::framework {

class App;

namespace deep_link {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  const std::vector<std::string>& schemes() const { return schemes_; }
  // The URLs (serialised) among `args` after the first (the program) whose scheme is claimed.
  std::vector<std::string> claimed_urls(const std::vector<std::string>& args) const;
  // Emits "deep-link://new-url" when `args` hold claimed URLs, and keeps them as the current ones.
  void handle_cli_arguments(App& app, const std::vector<std::string>& args);
  std::optional<std::vector<std::string>> current() const;
  void set_current(std::vector<std::string> urls);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

// The schemes of a "deep-link" settings object: {"desktop": {"schemes": [...]}} or
// {"desktop": [{"schemes": [...]}, ...]}; lower case.
std::vector<std::string> schemes_from_config(const Json& settings);

// The plugin "deep-link" with `get_current`. `launch_args` are this process's arguments.
Plugin init(std::vector<std::string> launch_args);

}  // namespace deep_link
}  // namespace dk::framework
