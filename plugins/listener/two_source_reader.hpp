// The microphone and the system audio read side by side at one rate, one chunk of each per turn:
// the capture task mixes the pair, the WAV recording writes it as left and right. A source that was
// not asked for, could not be opened or has ended reads as silence; while neither source is live,
// turns keep real time instead of handing out silence as fast as it is taken.
//
// Thread safety: one task owns a reader.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plugins/listener/resampler.hpp"
#include "plugins/listener/session_tasks.hpp"
#include "runtime/clock.hpp"
#include "runtime/notifier.hpp"

namespace dk::listener {

class TwoSourceReader {
 public:
  // The capture task logs how its sources open and end; the WAV recording, reading the same
  // sources a second time, keeps quiet about them.
  enum class Logging { Sources, Quiet };
  // How a turn ended: both chunks read, the stop signal arrived while waiting for a chunk, or the
  // task was asked to end.
  enum class Turn { Chunks, Stop, Aborted };

  // Subscribes to `stop` and opens the sources asked for.
  TwoSourceReader(SessionEnv& env, uint32_t rate, bool record_mic, bool record_system, StopRx stop,
                  Logging logging);
  TwoSourceReader(const TwoSourceReader&) = delete;
  TwoSourceReader& operator=(const TwoSourceReader&) = delete;

  // A stop signal already waiting; an empty or closed subscription is not one.
  bool stop_waiting();
  // The next chunk of each source into `mic()` and `system()`.
  Turn next();
  const std::vector<float>& mic() const { return mic_.chunk; }
  const std::vector<float>& system() const { return system_.chunk; }
  // Ends the turn: when neither source gave live samples, waits until a chunk's worth of time has
  // passed since the turn began. False when the task is asked to end meanwhile.
  bool pace();

 private:
  struct Side {
    Side(const char* stop_line, const char* end_line) : stop_line(stop_line), end_line(end_line) {}
    std::unique_ptr<SampleSource> source;
    std::unique_ptr<LinearResampler> resampler;
    std::vector<float> chunk;
    bool live = false;
    const char* stop_line;
    const char* end_line;
  };
  void open(Side& side, std::unique_ptr<SampleSource> source);
  Turn read(Side& side);

  runtime::Clock& clock_;
  const uint32_t rate_;
  const Logging logging_;
  StopRx stop_;
  runtime::Notifier notifier_;
  Side mic_{"[listener] task: microphone capture received stop signal", "[listener] task: microphone stream ended"};
  Side system_{"[listener] task: speaker capture received stop signal", "[listener] task: speaker stream ended"};
  runtime::TimePoint turn_start_;
};

}  // namespace dk::listener
