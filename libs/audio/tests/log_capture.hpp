// Captures log lines as "LEVEL message fields" for exact comparison.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "libs/tracing-config/log.hpp"

namespace dk::audio::testing {

class LogCapture {
 public:
  explicit LogCapture(const char* filter = "debug") {
    dk::log::install_for_testing(dk::log::build_filter(filter), false, [this](std::string_view line) {
      static const std::regex form(R"(^\S+\s+(\w+) .*?:\d+: (.*)$)");
      std::smatch m;
      std::string s(line);
      if (std::regex_match(s, m, form)) lines_.push_back(m[1].str() + " " + m[2].str());
    });
  }
  ~LogCapture() { dk::log::uninstall_for_testing(); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace dk::audio::testing
