// Decoding and resampling of a generated 10-minute file to 16 kHz mono, against the same work done
// by `ffmpeg -i FILE -ac 1 -ar 16000 -f f32le -` in the same run, and the peak memory it takes above
// the idle process against what the design holds (the mono buffer at the source rate plus the
// 16 kHz buffer, 4 bytes a sample each).
//
// Usage: bench_transcriber_decode [seconds]   (default 600)
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/sherpa/testing/speech_fixture.hpp"
#include "plugins/transcriber/decode.hpp"
#include "plugins/transcriber/testing/media_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace tt = dk::transcriber::testing;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

// Sets the peak-memory mark back to the current resident size.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Case {
  const char* name;
  std::vector<std::string> encode;  // ffmpeg output options
  const char* file;
  int rate;
};

}  // namespace

int main(int argc, char** argv) {
  // A fixed threshold: large buffers always come from and go back to the system, so one round's
  // buffers are not counted as idle memory of the next.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  const std::string dir = dk::sherpa::testing::make_temp_dir("dk-bench-transcriber");
  const std::string speech = dir + "/speech.wav";
  if (!tt::make_speech_wav(speech, "Dictation turns speech into text. The same engine transcribes long "
                                   "recordings of meetings, lectures and interviews into timed segments.")) {
    std::fprintf(stderr, "espeak-ng is needed\n");
    return 1;
  }
  const std::vector<Case> cases = {
      {"MP3 44.1 kHz stereo 128 kb/s", {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"},
       "long.mp3", 44100},
      {"WAV 48 kHz stereo 24-bit", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_s24le"}, "long.wav", 48000},
      {"M4A AAC 48 kHz stereo", {"-ar", "48000", "-ac", "2", "-c:a", "aac", "-b:a", "128k"}, "long.m4a", 48000},
  };

  // Warm up: load the codecs and the resampler once, so the idle process includes them.
  {
    std::atomic<bool> cancel{false};
    tt::ffmpeg({"-i", speech, "-ar", "44100", "-c:a", "libmp3lame", dir + "/warm.mp3"});
    (void)dk::transcriber::decode_audio_file(dir + "/warm.mp3", cancel);
    (void)dk::transcriber::decode_audio_file(speech, cancel);
  }

  std::printf("decode + resample to 16 kHz mono of %d s of generated speech\n", seconds);
  int status = 0;
  for (const auto& c : cases) {
    const std::string file = dir + "/" + c.file;
    std::vector<std::string> args = {"-stream_loop", "-1", "-i", speech, "-t", std::to_string(seconds)};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back(file);
    if (!tt::ffmpeg(args)) {
      std::fprintf(stderr, "could not make %s\n", file.c_str());
      return 1;
    }

    double ours = 1e9, reference = 1e9;
    long peak_kib = -1;
    std::size_t samples = 0;
    for (int round = 0; round < 3; ++round) {
      const auto start_ref = Clock::now();
      if (!dk::sherpa::testing::run_program(
              {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", file, "-ac", "1", "-ar", "16000", "-f", "f32le", "-"}))
        return 1;
      reference = std::min(reference, seconds_since(start_ref));

      const long idle_kib = status_kib("VmRSS");
      const bool peak_known = reset_peak();
      std::atomic<bool> cancel{false};
      const auto start = Clock::now();
      auto decoded = dk::transcriber::decode_audio_file(file, cancel);
      ours = std::min(ours, seconds_since(start));
      if (!decoded) {
        std::fprintf(stderr, "%s: %s\n", c.name, decoded.error().to_string().c_str());
        return 1;
      }
      samples = decoded.value().size();
      if (peak_known) peak_kib = std::max(peak_kib, status_kib("VmHWM") - idle_kib);
    }
    const double source_samples = static_cast<double>(seconds) * c.rate;
    const double design_kib = (source_samples * 4 + static_cast<double>(samples) * 4) / 1024.0;
    const double time_ratio = ours / reference;
    const double memory_ratio = peak_kib >= 0 ? static_cast<double>(peak_kib) / design_kib : -1;
    std::printf("%-30s ours %.3f s, ffmpeg %.3f s, ratio %.3f (target <= 1.0); %zu samples\n", c.name, ours,
                reference, time_ratio, samples);
    std::printf("%-30s peak above idle %.1f MiB, design %.1f MiB, ratio %.3f (target <= 1.10)\n", "",
                peak_kib / 1024.0, design_kib / 1024.0, memory_ratio);
    if (time_ratio > 1.0 || memory_ratio > 1.10) status = 2;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
