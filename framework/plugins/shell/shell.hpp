// The framework's shell plugin ("shell"), of which the program grants only `open`: a link opener for
// mail, telephone and web addresses (the framework's default check, "^((mailto:\w+)|(tel:\w+)|
// (https?://\w+)).+"), handed to the desktop like the opener's addresses. It never runs a program
// the page names and never reaches a shell.
#pragma once

#include <string>

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework::shell {

// Whether `open` takes this address.
bool is_link(const std::string& address);

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::shell
