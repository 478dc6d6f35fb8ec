// The configuration of one dictation, as the interface sends it.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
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

// The fields in declared order, named as the interface sends them; the command's JSON reading and
// the debug form both walk this one list: `visitor.field(name, member)` for each.
template <class Config, class Visitor>
  requires std::same_as<std::remove_const_t<Config>, SessionConfig>
void visit_fields(Config& c, Visitor& visitor) {
  visitor.field("record_mic", c.record_mic);
  visitor.field("record_system", c.record_system);
  visitor.field("language", c.language);
  visitor.field("keywords", c.keywords);
  visitor.field("model_filename", c.model_filename);
  visitor.field("save_audio", c.save_audio);
  visitor.field("use_vad", c.use_vad);
  visitor.field("client_type", c.client_type);
}

std::string debug_repr(const SessionConfig& config);

}  // namespace dk::listener
