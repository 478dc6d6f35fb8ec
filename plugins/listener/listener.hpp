// The `listener` plugin: dictation sessions driven by the interface.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "plugins/listener/session.hpp"

namespace dk::listener {

// The plugin "listener": its 13 commands, the typed event "session-event" and the managed state.
framework::Plugin init();
// The same over a session environment of the caller's (tests).
framework::Plugin init_with(std::function<std::shared_ptr<SessionEnv>(framework::App&)> make_env);

// The environment of a running program: PulseAudio sources, the process-wide client cache, the
// application's runtime and event bus.
std::shared_ptr<SessionEnv> make_app_env(framework::App& app);

// The `stop_session` command's wait: polls the state every 100 ms on `clock` until Inactive.
// Fails after 300 polls that find Stopping, or when a running state comes back.
std::optional<Error> stop_and_wait(ListenerState& state, runtime::Clock& clock);

SessionConfig read_json(const framework::Json& value, framework::Tag<SessionConfig>);
SttClientType read_json(const framework::Json& value, framework::Tag<SttClientType>);

}  // namespace dk::listener
