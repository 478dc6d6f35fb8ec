#include "framework/prevent_default.hpp"

namespace dk::framework::prevent_default {

extern const char* const kScriptSource;

const std::string& script() {
  static const std::string text(kScriptSource);
  return text;
}

Plugin init() { return Plugin("prevent-default"); }

}  // namespace dk::framework::prevent_default
