// The "textinject" plugin: "plugin:textinject|type_text" with {"text": string} types the text into
// the focused application and answers null, or one of the error texts of error.hpp.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "plugins/textinject/typing.hpp"

namespace dk::textinject {

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::textinject
