#include "plugins/listener/session_config.hpp"

#include "libs/tracing-config/debug.hpp"

namespace dk::listener {

std::string debug_repr(const SessionConfig& c) {
  return debug::Record("SessionConfig")
      .field("record_mic", c.record_mic)
      .field("record_system", c.record_system)
      .field("language", c.language)
      .field("keywords", c.keywords)
      .field("model_filename", c.model_filename)
      .field("save_audio", c.save_audio)
      .field("use_vad", c.use_vad)
      .field("client_type", c.client_type)
      .finish();
}

}  // namespace dk::listener
