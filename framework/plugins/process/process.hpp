// The framework's process plugin ("process"): `exit {code}` and `restart`, as the pinned
// `@tauri-apps/plugin-process` package sends them.
//
// Both end this process through the application's exit path, so its exit hooks run first (window
// geometry, a recording's WAV header, the single-instance lock and socket). `restart` then starts
// the program again, the executable the process was started from with the same arguments, before
// this process ends: the new process finds the lock free and becomes the running instance.
//
// Thread safety: any thread; `restart_now` and `exit` never return.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "framework/plugins/process/error.hpp"

namespace dk::framework {
class App;
}

namespace dk::framework::process {

// Starts `program` (looked up in PATH when it names no folder) with the argument list `args`
// (args[0] is the name it sees) in a process of its own, with the signal mask and dispositions reset
// to their defaults, this process's environment and working directory. No shell takes part. Does
// not wait for it; a thread of ours reaps it when it ends.
Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Fails when the program to start again cannot be run; nothing has happened then.
Result<void> check_restartable(const std::filesystem::path& program);

// Runs the exit hooks, starts `program` with `args` and ends this process (code 0; 1 when the new
// process could not be started after all).
[[noreturn]] void restart_now(App& app, const std::filesystem::path& program, const std::vector<std::string>& args);

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::process
