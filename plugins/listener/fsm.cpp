#include "plugins/listener/fsm.hpp"

#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

namespace dk::listener {

DK_LOG_TARGET("dorrinkale::listener::fsm");

std::string debug_repr(SessionState state) {
  switch (state) {
    case SessionState::RunningActive: return "RunningActive";
    case SessionState::Inactive: return "Inactive";
    case SessionState::Stopping: return "Stopping";
    case SessionState::RunningPaused: return "RunningPaused";
  }
  return "Inactive";
}

std::string_view to_json_name(SessionState state) {
  switch (state) {
    case SessionState::RunningActive: return "running_active";
    case SessionState::Inactive: return "inactive";
    case SessionState::Stopping: return "stopping";
    case SessionState::RunningPaused: return "running_paused";
  }
  return "inactive";
}

void SessionMachine::handle(const FsmEvent& event) {
  if (!initialised_) {
    enter_state(SessionState::Inactive);  // the initial entry runs no hook and emits nothing
    initialised_ = true;
  }
  auto target = dispatch(event);
  if (!target) return;
  SessionState old = state_;
  exit_state(old);
  state_ = *target;
  enter_state(*target);
  on_transition(old, *target);
}

std::optional<SessionState> SessionMachine::dispatch(const FsmEvent& event) {
  switch (state_) {
    case SessionState::Inactive: return on_inactive(event);
    case SessionState::RunningActive:
    case SessionState::RunningPaused: return on_running(event);
    case SessionState::Stopping: return on_stopping(event);
  }
  return std::nullopt;
}

std::optional<SessionState> SessionMachine::on_inactive(const FsmEvent& event) {
  DK_INFO("[listener] state: Inactive");
  if (event.kind != FsmEvent::Kind::Start) return std::nullopt;
  session_.config = event.config;
  std::optional<Error> failure;
  {
    log::Span span("setup_resources");
    failure = hooks_.setup_resources(session_, event.session_id);
  }
  if (!failure) return SessionState::RunningActive;
  DK_ERROR("[listener] failed to start session: {}", debug_repr(*failure));
  return SessionState::Inactive;
}

std::optional<SessionState> SessionMachine::on_running(const FsmEvent& event) {
  using K = FsmEvent::Kind;
  const bool paused = state_ == SessionState::RunningPaused;
  switch (event.kind) {
    case K::Start:
      if (!session_.session_id || *session_.session_id == event.session_id) return std::nullopt;
      return SessionState::Inactive;
    case K::Stop: return SessionState::Stopping;
    case K::Pause: return paused ? std::nullopt : std::optional(SessionState::RunningPaused);
    case K::Resume: return paused ? std::optional(SessionState::RunningActive) : std::nullopt;
    case K::InternalStop: return SessionState::Inactive;
  }
  return std::nullopt;
}

std::optional<SessionState> SessionMachine::on_stopping(const FsmEvent& event) {
  using K = FsmEvent::Kind;
  switch (event.kind) {
    case K::InternalStop:
      DK_INFO("Stopping -> Inactive");
      return SessionState::Inactive;
    case K::Start:
    case K::Stop: return SessionState::Inactive;
    default: return std::nullopt;
  }
}

void SessionMachine::exit_state(SessionState state) {
  if (state == SessionState::Inactive) DK_INFO("[listener] exiting Inactive state");
}

void SessionMachine::enter_state(SessionState state) {
  switch (state) {
    case SessionState::RunningActive:
      DK_INFO("[listener] entering RunningActive state");
      break;
    case SessionState::Inactive:
      DK_INFO("[listener] entering Inactive state");
      session_.session_id.reset();
      if (auto output = std::move(session_.output_keep_alive)) output->stop();
      session_.stop_tx.reset();
      break;
    case SessionState::Stopping:
      DK_INFO("[listener] entering Stopping state");
      if (session_.stop_tx) session_.stop_tx->send();
      break;
    case SessionState::RunningPaused:
      break;
  }
}

void SessionMachine::on_transition(SessionState from, SessionState to) {
  DK_INFO("[listener] state transition: {} -> {}", debug_repr(from), debug_repr(to));
  std::unique_ptr<SessionTasks> finished;
  if (to == SessionState::Inactive) finished = std::move(session_.tasks);
  using T = SessionEvent::Type;
  T type = to == SessionState::RunningActive   ? T::RunningActive
           : to == SessionState::Inactive      ? T::Inactive
           : to == SessionState::Stopping      ? T::Stopping
                                               : T::RunningPaused;
  if (auto error = hooks_.emit(SessionEvent::of(type))) {
    DK_ERROR("[listener] failed to send state event: {}", *error);
  }
  if (session_.state_tx) session_.state_tx->publish(to);
  if (finished) hooks_.spawn_cleanup(std::move(finished));
}

void task_cleanup(std::unique_ptr<SessionTasks> tasks) {
  DK_INFO("[listener] starting task cleanup");
  int joined = tasks ? tasks->abort_and_join() : 0;
  DK_INFO("[listener] task cleanup completed, {} tasks", joined);
}

}  // namespace dk::listener
