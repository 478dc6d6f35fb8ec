// CPU time of capturing the system audio, as a fraction of real time, against PulseAudio's own
// recorder (parec) capturing the same monitor in the same format, with the same latency, at the same
// time.
//
//   bench_speaker_capture [seconds]     (default 60; target: below 0.5% of real time)
//
// Runs against a private PulseAudio daemon that plays a tone into its null sink for the whole run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "libs/audio/audio.hpp"
#include "libs/audio/testing/private_pulse.hpp"
#include "libs/audio/testing/stream_reader.hpp"

extern char** environ;

namespace {

using namespace std::chrono;
using dk::audio::testing::run_tool;

double cpu_seconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
}

double self_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpu_seconds(r);
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  std::string why;
  auto pulse = dk::audio::testing::PrivatePulse::start({}, &why);
  if (!pulse) {
    std::printf("skipped: no private PulseAudio daemon (%s)\n", why.c_str());
    return 0;
  }
  const std::string tone = pulse->dir() + "/tone.wav";
  const std::string length = std::to_string(seconds + 5);
  if (run_tool({"sox", "-n", "-r", "48000", "-c", "2", tone, "synth", length, "sine", "440", "vol", "0.5"}).status != 0) {
    std::printf("skipped: sox missing\n");
    return 0;
  }
  const pid_t player = spawn({"paplay", tone});

  auto input = dk::audio::SpeakerInput::create();
  if (!input) {
    std::printf("failed: %s\n", input.error().message.c_str());
    return 1;
  }
  auto stream = std::move(input.value()).stream();
  if (!stream) {
    std::printf("failed: %s\n", stream.error().message.c_str());
    return 1;
  }
  const std::uint32_t rate = stream.value().sample_rate();

  // Wait for the first samples, so both captures measure a running monitor.
  dk::audio::testing::StreamReader reader;
  std::vector<float> samples;
  reader.read(stream.value(), samples, 5s, [](const std::vector<float>& v) { return !v.empty(); });

  const pid_t parec = spawn({"parec", "-d", "dk_null.monitor", "--format=float32le", "--channels=1",
                             "--rate=" + std::to_string(rate), "--latency-msec=100"});
  const double cpu_before = self_cpu();
  const auto start = steady_clock::now();
  std::size_t captured = 0;
  float peak = 0;
  const auto window = duration_cast<milliseconds>(duration<double>(seconds));
  const dk::audio::Waker waker = reader.waker();
  while (steady_clock::now() - start < window) {
    for (auto p = stream.value().poll_next(waker); p.state == dk::audio::SamplePoll::State::Ready;
         p = stream.value().poll_next(waker)) {
      ++captured;
      peak = std::max(peak, std::abs(p.sample));
    }
    reader.wait_wake(100ms);
  }
  const double wall = duration<double>(steady_clock::now() - start).count();
  const double cpu = self_cpu() - cpu_before;

  double parec_cpu = -1;
  if (parec > 0) {
    kill(parec, SIGINT);
    int status = 0;
    rusage r{};
    if (wait4(parec, &status, 0, &r) == parec) parec_cpu = cpu_seconds(r);
  }
  if (player > 0) {
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);
  }

  std::printf("system-audio capture: %.1f s at %u Hz, %zu samples (%.1f%% of real time), peak %.2f\n", wall, rate,
              captured, 100.0 * captured / (wall * rate), peak);
  std::printf("capture CPU: %.3f s = %.3f%% of real time (target below 0.5%%)\n", cpu, 100.0 * cpu / wall);
  if (parec_cpu >= 0)
    std::printf("parec, same monitor and format: %.3f s = %.3f%% of real time; ours / parec = %.2f\n", parec_cpu,
                100.0 * parec_cpu / wall, parec_cpu > 0 ? cpu / parec_cpu : 0.0);
  return 0;
}
