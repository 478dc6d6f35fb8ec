// The window-state facility as a plugin ("window-state"): the geometry table of window_state.hpp
// saved for every open window when the application exits, and the commands `filename`,
// `save_window_state` and `restore_state`.
//
// Thread safety: any thread (the table has its own lock; window queries go to the main thread).
#pragma once

#include <cstdint>

#include "framework/plugin.hpp"

namespace dk::framework::window_state {

// `exit_flags`: what is saved at exit (StateFlags; all six kinds by default).
Plugin init(std::uint32_t exit_flags = 63);

}  // namespace dk::framework::window_state
