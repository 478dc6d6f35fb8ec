// The dictation state machine. Four states under one parent, so a transition (a self-transition
// included) exits exactly the old state and enters exactly the new one; after every change the
// transition hook logs it, reports it to the interface, publishes it to the session's tasks and, on
// arrival in Inactive, hands the session's tasks to a detached clean-up.
//
// Thread safety: none of its own. The plugin keeps the machine behind one mutex that is held for the
// whole handling of an event (resource set-up and model loading included).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plugins/listener/error.hpp"
#include "plugins/listener/session_config.hpp"
#include "plugins/listener/types.hpp"

namespace dk::listener {

enum class SessionState : uint8_t { RunningActive = 0, Inactive = 1, Stopping = 2, RunningPaused = 3 };

std::string debug_repr(SessionState state);
// "running_active", "inactive", "stopping", "running_paused"
std::string_view to_json_name(SessionState state);

struct FsmEvent {
  enum class Kind { Start, Stop, Pause, Resume, InternalStop };
  Kind kind;
  std::string session_id;  // Start
  SessionConfig config;    // Start

  static FsmEvent start(std::string id, SessionConfig config) {
    return {Kind::Start, std::move(id), std::move(config)};
  }
  static FsmEvent of(Kind kind) { return {kind, {}, {}}; }
};

// Sender side of the session's state watch. `publish` changes the value only while a receiver lives.
class StatePublisher {
 public:
  virtual ~StatePublisher() = default;
  virtual void publish(SessionState state) = 0;
};

// Sender side of the session's stop broadcast. A send that finds no receiver is ignored.
class StopSender {
 public:
  virtual ~StopSender() = default;
  virtual void send() = 0;
};

// The running tasks of one session; destroying the set aborts what is still running.
class SessionTasks {
 public:
  virtual ~SessionTasks() = default;
  // Aborts every task, joins them one at a time and answers how many were joined.
  virtual int abort_and_join() = 0;
};

// The silent output kept open during a session.
class OutputKeepAlive {
 public:
  virtual ~OutputKeepAlive() = default;
  virtual void stop() = 0;  // an output whose thread already ended ignores it
};

// The machine's shared storage.
struct Session {
  std::optional<std::string> session_id;
  std::optional<SessionConfig> config;
  std::unique_ptr<StatePublisher> state_tx;
  std::unique_ptr<StopSender> stop_tx;
  std::unique_ptr<SessionTasks> tasks;
  std::unique_ptr<OutputKeepAlive> output_keep_alive;
};

class SessionMachine {
 public:
  struct Hooks {
    // Creates the session's channels, output and tasks in `session`; called with `config` replaced.
    std::function<std::optional<Error>(Session& session, const std::string& session_id)> setup_resources;
    // Sends a state event to the interface; answers an error text when it could not.
    std::function<std::optional<std::string>(const SessionEvent& event)> emit;
    // Starts the detached clean-up of a finished session's tasks.
    std::function<void(std::unique_ptr<SessionTasks> tasks)> spawn_cleanup;
  };

  explicit SessionMachine(Hooks hooks) : hooks_(std::move(hooks)) {}

  void handle(const FsmEvent& event);
  // The current state; no initial entry is performed.
  SessionState state() const { return state_; }
  Session& session() { return session_; }

 private:
  // A handler answers the target state, or nothing when the event is handled in place.
  std::optional<SessionState> dispatch(const FsmEvent& event);
  std::optional<SessionState> on_inactive(const FsmEvent& event);
  std::optional<SessionState> on_running(const FsmEvent& event);
  std::optional<SessionState> on_stopping(const FsmEvent& event);
  void exit_state(SessionState state);
  void enter_state(SessionState state);
  void on_transition(SessionState from, SessionState to);

  Hooks hooks_;
  Session session_;
  SessionState state_ = SessionState::Inactive;
  bool initialised_ = false;
};

// The clean-up body the plugin spawns detached: aborts and joins, with its two log lines.
void task_cleanup(std::unique_ptr<SessionTasks> tasks);

}  // namespace dk::listener
