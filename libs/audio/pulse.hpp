// The one PulseAudio connection of the process: a threaded main loop and a context, shared by every
// device query and stream, and replaced by a new one on the next use after it has failed.
//
// Every libpulse call is made with the main loop's lock held; stream callbacks run on the main loop's
// thread with that lock held, so holding it shuts them out. Nothing here may be called from that
// thread (a wait there would never end).
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/audio/error.hpp"

namespace dk::audio::pulse {

struct ServerDefaults {
  std::string sink;    // default output; empty when none
  std::string source;  // default input; empty when none
};

struct SourceFacts {
  std::string name;
  std::string description;
  bool is_monitor = false;
  pa_sample_spec spec{};
};

struct SinkFacts {
  std::string name;
  std::string description;
  std::string monitor;  // name of its monitor source
  pa_sample_spec spec{};
};

class Connection {
 public:
  // The process's connection, connecting (again) when there is none or the last one failed.
  static Result<std::shared_ptr<Connection>> shared();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Holds the main loop's lock for its lifetime.
  class Lock {
   public:
    explicit Lock(Connection& c);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Connection& c_;
  };

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  bool healthy() const { return !failed_.load(std::memory_order_acquire); }

  // With the lock held: the error of the last failed call, as `what: server text`.
  Error error(const std::string& what) const;
  // With the lock held: waits for `op` to finish (or the connection to fail); true when it completed.
  bool await(pa_operation* op);
  // With the lock held: waits until `stream` is ready; false when it failed or the connection did.
  bool await_ready(pa_stream* stream);

  // Queries; each takes the lock itself.
  Result<ServerDefaults> defaults();
  Result<SourceFacts> source(const std::string& name);
  Result<std::vector<SourceFacts>> sources();
  Result<SinkFacts> sink(const std::string& name);

  // With the lock held. Clears the stream's callbacks, disconnects it and waits until the server has
  // let go of it, so no callback for it runs after this returns.
  void stop(pa_stream* stream);

  // A state callback that only wakes waiters; userdata is the main loop.
  static void signal_loop(pa_stream* stream, void* loop);

 private:
  Connection() = default;
  static Result<std::shared_ptr<Connection>> connect();
  static void on_context_state(pa_context* c, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> failed_{false};
};

}  // namespace dk::audio::pulse
