// The framework's os plugin ("plugin:os|<command>"): the values the page also reads synchronously
// from its init script (platform "macos", as get_app_info reports), plus `locale` and `hostname`,
// which are read anew on every call.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework::os {

// The BCP-47 tag of the user's language from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG),
// or nothing when none names one.
std::optional<std::string> locale(const std::function<const char*(const char*)>& getenv);

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::os
