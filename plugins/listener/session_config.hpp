// The configuration of one dictation, as the interface sends it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/listener/types.hpp"

namespace dk::listener {

struct SessionConfig {
  bool record_mic = true;
  bool record_system = true;
  std::optional<std::string> language;
  std::vector<std::string> keywords;
  std::optional<std::string> model_filename;
  bool save_audio = false;
  bool use_vad = false;
  SttClientType client_type = SttClientType::SenseVoiceCpp;

  bool operator==(const SessionConfig&) const = default;
};

std::string debug_repr(const SessionConfig& config);

}  // namespace dk::listener
