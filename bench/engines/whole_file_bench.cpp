// Whole-file recognition of a 60 s generated recording: our sherpa client (transcriber) against the
// same work done with sherpa-onnx's C API alone (same model, same detector settings, same windows),
// interleaved in one run. Prints both times and our overhead.
//
//   bench_engines_whole_file [MODEL.onnx TOKENS.txt]   (default: the generated test model)
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/sherpa/c_api.h"
#include "libs/sherpa/testing/speech_fixture.hpp"
#include "libs/stt_assets/stt_assets.hpp"
#include "plugins/transcriber/stt/stt_client_sensevoice_sherpa.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kThreshold = 0.3f, kMinSilence = 0.2f, kMinSpeech = 0.2f, kMaxSpeech = 15.0f;

// The reference: the detector and the recogniser through the C API, nothing else.
size_t direct(const SherpaOnnxOfflineRecognizer* recognizer, const std::string& vad_model,
              const std::vector<float>& samples) {
  SherpaOnnxVadModelConfig c{};
  c.silero_vad.model = vad_model.c_str();
  c.silero_vad.threshold = kThreshold;
  c.silero_vad.min_silence_duration = kMinSilence;
  c.silero_vad.min_speech_duration = kMinSpeech;
  c.silero_vad.max_speech_duration = kMaxSpeech;
  c.silero_vad.window_size = 512;
  c.sample_rate = 16000;
  c.num_threads = 1;
  c.provider = "cpu";
  const auto* vad = SherpaOnnxCreateVoiceActivityDetector(&c, 20.0f);
  size_t segments = 0;
  auto drain = [&] {
    while (!SherpaOnnxVoiceActivityDetectorEmpty(vad)) {
      const SherpaOnnxSpeechSegment* seg = SherpaOnnxVoiceActivityDetectorFront(vad);
      const auto* stream = SherpaOnnxCreateOfflineStream(recognizer);
      SherpaOnnxAcceptWaveformOffline(stream, 16000, seg->samples, seg->n);
      SherpaOnnxDecodeOfflineStream(recognizer, stream);
      const auto* result = SherpaOnnxGetOfflineStreamResult(stream);
      segments += result->text[0] != '\0';
      SherpaOnnxDestroyOfflineRecognizerResult(result);
      SherpaOnnxDestroyOfflineStream(stream);
      SherpaOnnxDestroySpeechSegment(seg);
      SherpaOnnxVoiceActivityDetectorPop(vad);
    }
  };
  std::vector<float> window(512);
  for (size_t at = 0; at < samples.size(); at += 512) {
    const size_t n = std::min<size_t>(512, samples.size() - at);
    std::copy_n(samples.begin() + at, n, window.begin());
    std::fill(window.begin() + n, window.end(), 0.0f);
    SherpaOnnxVoiceActivityDetectorAcceptWaveform(vad, window.data(), 512);
    drain();
  }
  SherpaOnnxVoiceActivityDetectorFlush(vad);
  drain();
  SherpaOnnxDestroyVoiceActivityDetector(vad);
  return segments;
}

// CPU time of the whole process (every thread, ONNX Runtime's included), in milliseconds: less
// disturbed than wall time when the machine is shared.
double cpu_ms() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = dk::sherpa::testing::make_temp_dir("dk-bench-engines");
  ::setenv("TMPDIR", dir.c_str(), 1);
  auto tokens = dk::stt_assets::write_sense_voice_tokens_to_temp();
  auto vad_model = dk::stt_assets::write_silero_vad_to_temp();
  if (!tokens || !vad_model) {
    std::fprintf(stderr, "cannot write the built-in assets\n");
    return 1;
  }
  std::string model = dir + "/model.onnx", token_file = tokens.value();
  if (argc >= 3) {
    model = argv[1];
    token_file = argv[2];
  } else if (!dk::sherpa::testing::make_test_model(model, token_file)) {
    std::fprintf(stderr, "the test model generator failed\n");
    return 1;
  }

  // 60 s of speech: spoken sentences with a second of silence around each, repeated.
  auto speech = dk::sherpa::testing::make_speech(
      dir,
      {"hello world, this is a test of the recogniser", "good morning to you all",
       "the quick brown fox jumps over the lazy dog", "one two three four five six seven",
       "voice input types what you say into the focused window"},
      1.0);
  if (!speech) {
    std::fprintf(stderr, "espeak-ng or sox failed\n");
    return 1;
  }
  std::vector<float> samples;
  while (samples.size() < 60 * 16000)
    samples.insert(samples.end(), speech->samples.begin(), speech->samples.end());
  samples.resize(60 * 16000);

  dk::sherpa::SenseVoiceConfig config{model, token_file, "en", true, 2};
  auto recognizer = dk::sherpa::OfflineRecognizer::create(config);
  if (!recognizer) {
    std::fprintf(stderr, "%s\n", recognizer.error().message().c_str());
    return 1;
  }
  const SherpaOnnxOfflineRecognizer* raw = recognizer.value().get();
  dk::transcriber::SenseVoiceSherpaClient client;
  client.recognizer =
      std::make_shared<dk::runtime::Mutex<dk::sherpa::OfflineRecognizer>>(std::move(recognizer.value()));
  client.vad_threshold = kThreshold;
  client.min_silence_duration = kMinSilence;
  client.min_speech_duration = kMinSpeech;
  client.max_speech_duration = kMaxSpeech;

  const int rounds = 11;
  std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
  size_t our_segments = 0, their_segments = 0;
  int reports = 0;
  auto run_ours = [&] {
    const auto t0 = Clock::now();
    const double c0 = cpu_ms();
    auto result = client.transcribe(samples, [&](const std::string&, const auto&, float) { ++reports; });
    ours_cpu.push_back(cpu_ms() - c0);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    our_segments = result ? result.value().size() : 0;
  };
  auto run_theirs = [&] {
    const auto t0 = Clock::now();
    const double c0 = cpu_ms();
    their_segments = direct(raw, vad_model.value(), samples);
    theirs_cpu.push_back(cpu_ms() - c0);
    theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  };
  // Alternate which goes first, so that both see the same machine load and cache state.
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      run_ours();
      run_theirs();
    } else {
      run_theirs();
      run_ours();
    }
  }
  const double a = median(ours), b = median(theirs);
  const double a_min = *std::min_element(ours.begin(), ours.end());
  const double b_min = *std::min_element(theirs.begin(), theirs.end());
  std::printf("whole-file recognition of 60 s, median of %d rounds\n", rounds);
  std::printf("  our client:        %8.1f ms  (%zu segments, %d progress reports per run)\n", a,
              our_segments, reports / rounds);
  std::printf("  sherpa-onnx alone: %8.1f ms  (%zu segments)\n", b, their_segments);
  std::printf("  ratio %.3f, overhead %+.2f%% of wall time (target under 5%%)\n", a / b,
              (a - b) / b * 100.0);
  std::printf("  best runs: %.1f ms against %.1f ms, ratio %.3f, overhead %+.2f%%\n", a_min, b_min,
              a_min / b_min, (a_min - b_min) / b_min * 100.0);
  const double ac = median(ours_cpu), bc = median(theirs_cpu);
  std::printf("  CPU time (median): %.1f ms against %.1f ms, ratio %.3f, overhead %+.2f%%\n", ac, bc,
              ac / bc, (ac - bc) / bc * 100.0);
  std::filesystem::remove_all(dir);
  return 0;
}
