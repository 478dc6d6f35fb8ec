// A private PulseAudio daemon for tests and benchmarks: started in a fresh directory of the build,
// with a null sink ("dk_null", 48 kHz stereo by default) as the default output and a named pipe
// source ("dk_mic", 16-bit mono, 16 kHz by default) as the default microphone, and stopped by its own
// process id. The daemon also dies with the process that started it.
//
// Thread safety: start and stop from the test's main thread (start changes this process's
// environment: PULSE_SERVER, PULSE_RUNTIME_PATH, XDG_RUNTIME_DIR, HOME, PULSE_STATE_PATH), before any
// audio connection is made.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dk::audio::testing {

struct PulseOptions {
  std::uint32_t sink_rate = 48000;
  std::uint32_t mic_rate = 16000;
  bool microphone = true;
};

// The outcome of a tool run: exit status (-1 when it could not run) and standard output.
struct ToolRun {
  int status = -1;
  std::string out;
};

class PrivatePulse {
 public:
  // Starts the daemon and points this process at it. Null when it cannot be had here (no pulseaudio,
  // or it did not come up); `why` then says what happened, for a test's skip message.
  static std::unique_ptr<PrivatePulse> start(const PulseOptions& options = {}, std::string* why = nullptr);
  // Stops the daemon (SIGTERM, then SIGKILL after 5 s) and removes its directory.
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }
  const PulseOptions& options() const { return options_; }
  std::string server() const { return "unix:" + dir_ + "/run/native"; }
  std::string mic_fifo() const { return dir_ + "/mic.fifo"; }

  // Writes 16-bit samples into the microphone pipe (at the microphone's rate). False on failure.
  bool feed_mic(const std::vector<std::int16_t>& samples) const;

  // The lines of `pactl list short <what>` ("source-outputs", "sink-inputs", ...).
  std::vector<std::string> list_short(const std::string& what) const;

 private:
  PrivatePulse() = default;
  std::string dir_;
  pid_t pid_ = -1;
  PulseOptions options_;
};

// Points this process at a server socket that does not exist, under `dir`.
void point_at_no_server(const std::string& dir);

// Runs a program found on PATH with the arguments given, waits for it and collects its output.
ToolRun run_tool(const std::vector<std::string>& argv);

// Speech made with espeak-ng and converted with sox to 16-bit mono at `rate`; none when either tool is
// missing or fails. `work_dir` holds the intermediate files.
std::optional<std::vector<std::int16_t>> make_speech(const std::string& text, std::uint32_t rate,
                                                     const std::string& work_dir);

// A unique empty directory under the build tree (or /tmp when the build path is too long for a
// socket path), for one test process.
std::string make_test_dir(const std::string& prefix);

}  // namespace dk::audio::testing
