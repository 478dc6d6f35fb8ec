// Real-time factor of our ggml SenseVoice engine against sherpa-onnx (onnxruntime) on the
// full-size SenseVoice-Small architecture with random weights (the same weights in both files), on
// the same 60 s of generated speech, with the same thread count, in one process.
//
// Usage: sensevoice_ggml_bench [threads=4] [runs=3] [f32|f16|q8_0 = f32]  (the GGUF matrix type;
// the ONNX twin holds the same values in single precision)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libs/sensevoice-ggml/ggml_engine.hpp"
#include "libs/sensevoice-ggml/tests/fixtures.hpp"
#include "libs/sherpa/sherpa.hpp"

namespace eng = dk::sensevoice::engine;
using namespace dk::sensevoice_ggml::testing;

namespace {

constexpr int kSampleRate = 16000;
constexpr int kSeconds = 60;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<std::vector<float>> sixty_seconds_of_speech() {
  const std::vector<std::string> sentences = {
      "Hold the hotkey, speak, and the recognised text is typed into the focused application.",
      "The same engine transcribes whole files, one utterance after another.",
      "Numbers like three hundred and forty two are spoken slowly and clearly.",
      "A quiet pause separates every sentence from the next one.",
      "The quick brown fox jumps over the lazy dog near the river bank.",
      "Benchmarks compare both engines on exactly the same audio."};
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) texts.insert(texts.end(), sentences.begin(), sentences.end());
  auto samples = speech(texts, 0.4);
  if (!samples || samples->size() < static_cast<std::size_t>(kSampleRate * kSeconds)) return std::nullopt;
  samples->resize(static_cast<std::size_t>(kSampleRate * kSeconds));
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string ftype = argc > 3 ? argv[3] : "f32";

  std::printf("preparing the full-size %s model (generated once per build tree) and 60 s of speech...\n",
              ftype.c_str());
  const auto files = full_model(ftype);
  const auto samples = sixty_seconds_of_speech();
  if (!files || !samples) {
    std::fprintf(stderr, "cannot prepare the model or the speech (python3-onnx, espeak-ng, sox?)\n");
    return 1;
  }
  const std::vector<double> pcm = to_pcm16_range(*samples);
  const double audio_s = static_cast<double>(samples->size()) / kSampleRate;

  auto engine = dk::sensevoice_ggml::make_engine();
  engine->ggml_log_set_silent();
  auto ctx = engine->sense_voice_small_init_from_file_with_params(files->gguf.c_str(),
                                                                  engine->sense_voice_context_default_params());
  dk::sherpa::SenseVoiceConfig config;
  config.model = files->onnx;
  config.tokens = files->tokens;
  config.language = "auto";
  config.use_itn = false;
  config.num_threads = threads;
  const auto recognizer = dk::sherpa::OfflineRecognizer::create(config);
  if (!ctx || !recognizer) {
    std::fprintf(stderr, "cannot load the model into %s\n", ctx ? "sherpa-onnx" : "the ggml engine");
    return 1;
  }
  ctx->set_language_id(engine->sense_voice_lang_id("auto"));
  auto params = engine->sense_voice_full_default_params(eng::sense_voice_decoding_strategy::greedy);
  params.n_threads = threads;

  // One untimed run each (first-touch of weights and buffers), then alternate the timed runs so that
  // both see the same machine load.
  std::string ours_text, theirs_text;
  double ours_best = 1e30, theirs_best = 1e30;
  for (int r = 0; r <= runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (ctx->sense_voice_full_parallel(params, pcm.data(), static_cast<int32_t>(pcm.size()), 1) != 0) {
      std::fprintf(stderr, "the ggml engine failed to decode\n");
      return 1;
    }
    const double ours_s = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    theirs_text = recognizer.value().decode(*samples);
    const double theirs_s = seconds_since(t0);
    if (r > 0) {
      ours_best = std::min(ours_best, ours_s);
      theirs_best = std::min(theirs_best, theirs_s);
      std::printf("run %d: ggml %.3f s, sherpa-onnx %.3f s\n", r, ours_s, theirs_s);
    }
  }

  // The text as sherpa-onnx reads it: blanks and repeats removed, four tags dropped.
  int32_t prev = -1, kept = 0;
  for (int32_t id : ctx->token_ids()) {
    if (id != prev && id != 0 && kept++ >= 4) {
      std::string_view piece;
      if (ctx->vocab_token(id, piece)) ours_text += piece;
    }
    prev = id;
  }
  ours_text.erase(0, ours_text.find_first_not_of(' '));

  const double ours_rtf = ours_best / audio_s, theirs_rtf = theirs_best / audio_s;
  std::printf("audio %.1f s, %d threads, best of %d runs\n", audio_s, threads, runs);
  std::printf("ggml engine RTF:  %.4f\n", ours_rtf);
  std::printf("sherpa-onnx RTF:  %.4f\n", theirs_rtf);
  std::printf("ratio ggml / sherpa-onnx: %.2f (target <= 1.50)\n", ours_rtf / theirs_rtf);
  std::printf("same text: %s\n", ours_text == theirs_text ? "yes" : "no");
  return 0;
}
