// The "textinject" plugin: "plugin:textinject|type_text" with {"text": string} types the text into
// the focused application and answers null, or one of the error texts of textinject.hpp.
#pragma once

#include "framework/plugin.hpp"

namespace dk::textinject {

framework::Plugin init();

}  // namespace dk::textinject
