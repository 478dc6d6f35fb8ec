// How long one engine takes for one decode of the first N seconds of a recording: the reference the
// dictation benchmark compares its stop latency with. Prints one line per length: "<seconds> <ms>",
// the best of `runs` decodes after one untimed warm-up.
//
//   dictation_decode_time ggml MODEL.gguf SPEECH.raw THREADS RUNS SECONDS...
//   dictation_decode_time sherpa MODEL.onnx TOKENS SPEECH.raw THREADS RUNS SECONDS...
// SPEECH.raw: 16 kHz mono signed 16-bit samples.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/sensevoice-ggml/ggml_engine.hpp"
#include "libs/sherpa/sherpa.hpp"

namespace eng = dk::sensevoice::engine;

namespace {

std::vector<float> read_raw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    samples[i] = static_cast<float>(v) / 32768.0f;
  }
  return samples;
}

int usage() {
  std::fprintf(stderr,
               "usage: dictation_decode_time ggml MODEL.gguf SPEECH.raw THREADS RUNS SECONDS...\n"
               "       dictation_decode_time sherpa MODEL.onnx TOKENS SPEECH.raw THREADS RUNS SECONDS...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const bool sherpa = args[0] == "sherpa";
  const std::size_t fixed = sherpa ? 6 : 5;
  if ((args[0] != "ggml" && !sherpa) || args.size() <= fixed) return usage();
  const std::string model = args[1];
  const std::string tokens = sherpa ? args[2] : "";
  const std::vector<float> speech = read_raw(args[fixed - 3]);
  const int threads = std::atoi(args[fixed - 2].c_str());
  const int runs = std::max(1, std::atoi(args[fixed - 1].c_str()));

  // One decode of `samples`; false on failure.
  std::function<bool(const std::vector<float>&)> decode;
  std::unique_ptr<eng::Context> ctx;
  std::shared_ptr<eng::Engine> engine;
  dk::sherpa::OfflineRecognizer recognizer;
  if (sherpa) {
    dk::sherpa::SenseVoiceConfig config;
    config.model = model;
    config.tokens = tokens;
    config.language = "auto";
    config.num_threads = threads;
    auto made = dk::sherpa::OfflineRecognizer::create(config);
    if (!made) {
      std::fprintf(stderr, "cannot load %s into sherpa-onnx\n", model.c_str());
      return 1;
    }
    recognizer = std::move(made.value());
    decode = [&](const std::vector<float>& samples) {
      recognizer.decode(samples);
      return true;
    };
  } else {
    engine = dk::sensevoice_ggml::make_engine();
    engine->ggml_log_set_silent();
    auto params = engine->sense_voice_context_default_params();
    params.use_itn = true;
    ctx = engine->sense_voice_small_init_from_file_with_params(model.c_str(), params);
    if (!ctx) {
      std::fprintf(stderr, "cannot load %s into the ggml engine\n", model.c_str());
      return 1;
    }
    decode = [&](const std::vector<float>& samples) {
      std::vector<double> pcm(samples.begin(), samples.end());
      for (double& v : pcm) v *= 32768.0;
      auto full = engine->sense_voice_full_default_params(eng::sense_voice_decoding_strategy::greedy);
      full.n_threads = threads;
      return ctx->sense_voice_full_parallel(full, pcm.data(), static_cast<int32_t>(pcm.size()), 1) == 0;
    };
  }

  for (std::size_t i = fixed; i < args.size(); ++i) {
    const double seconds = std::atof(args[i].c_str());
    const auto n = std::min(speech.size(), static_cast<std::size_t>(seconds * 16000.0));
    const std::vector<float> part(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(n));
    if (!decode(part)) return 1;  // warm-up
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      if (!decode(part)) return 1;
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%s %.0f\n", args[i].c_str(), best);
    std::fflush(stdout);
  }
  return 0;
}
