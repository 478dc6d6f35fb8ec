#include "plugins/listener/session_config.hpp"

#include "libs/tracing-config/debug.hpp"

namespace dk::listener {

std::string debug_repr(const SessionConfig& c) {
  debug::Record record("SessionConfig");
  visit_fields(c, record);
  return record.finish();
}

}  // namespace dk::listener
