#include "plugins/textinject/plugin.hpp"

#include "plugins/textinject/textinject.hpp"

namespace dk::textinject {

framework::Plugin init() {
  return framework::Plugin("textinject")
      .cmd("type_text", [](framework::Invocation& inv) -> framework::Reply {
        auto text = inv.args().get<std::string>("text");
        if (auto error = type_text(std::move(text))) return framework::Reply::error(std::string(error_text(*error)));
        return nullptr;
      });
}

}  // namespace dk::textinject
