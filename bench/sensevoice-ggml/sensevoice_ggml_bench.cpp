// Real-time factor and resident memory of our ggml SenseVoice engine on the file types users
// download (F32, F16, Q8_0, and Q4_0 and Q4_K: the 4.5-bit types of the 182 MB file), against sherpa-onnx
// (onnxruntime) on the F32 model, on the full-size SenseVoice-Small architecture with random weights
// and the same 60 s of generated speech, at each thread count, in one process.
//
// Each timed run of ours is followed by one of sherpa-onnx at the same thread count, so that both
// see the same machine load; the ratio of a type is taken against the sherpa-onnx runs made beside
// it. Resident memory is the process's peak while our model is loaded and decoding, above what the
// process held before loading it (freed memory handed back first, the peak reset with
// /proc/self/clear_refs), against the GGUF file's size.
//
// Usage: sensevoice_ggml_bench [runs=3] [types=f32,f16,q8_0,q4_0,q4_k] [threads=1,4]
// DK_KERNEL_CLASS=<class> runs the integer kernels of a lower class than this machine's best
// (avx512vnni, avxvnni, avx512bw, avx2), so that each class is measured on one machine. The float
// kernels stay this machine's best: sherpa-onnx's cannot be forced down, and the ratio compares the
// two engines on the same float instructions.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "libs/sensevoice-ggml/ggml_engine.hpp"
#include "libs/sensevoice-ggml/packed_gemm.hpp"
#include "libs/sensevoice-ggml/tests/fixtures.hpp"
#include "libs/sherpa/sherpa.hpp"

namespace eng = dk::sensevoice::engine;
using namespace dk::sensevoice_ggml::testing;

namespace {

constexpr int kSampleRate = 16000;
constexpr int kSeconds = 60;

// At most this times sherpa-onnx's F32 time at 4 threads (F32 and F16: no slower than before the
// integer kernels, about 0.9).
const std::map<std::string, double> kTargets = {{"f32", 1.0}, {"f16", 1.0}, {"q8_0", 0.6}, {"q4_0", 0.8},
                                                {"q4_k", 0.8}};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle run (the mean of the two middle ones for an even count): a run slowed by another
// engineer's build moves it less than it moves the mean, and one lucky run cannot make it alone.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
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

// A "VmRSS" or "VmHWM" line of /proc/self/status, in bytes.
double status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::string(key).size() + 1) * 1024.0;
  }
  return 0.0;
}

// Makes the peak resident size start again from the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The text as sherpa-onnx reads it: blanks and repeats removed, four tags dropped.
std::string text_of(const eng::Context& ctx) {
  std::string text;
  int32_t prev = -1, kept = 0;
  for (int32_t id : ctx.token_ids()) {
    if (id != prev && id != 0 && kept++ >= 4) {
      std::string_view piece;
      if (ctx.vocab_token(id, piece)) text += piece;
    }
    prev = id;
  }
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::vector<std::string> types = split(argc > 2 ? argv[2] : "f32,f16,q8_0,q4_0,q4_k");
  std::vector<int> threads;
  for (const std::string& t : split(argc > 3 ? argv[3] : "1,4")) threads.push_back(std::max(1, std::atoi(t.c_str())));

  const auto quant_kernels = dk::sensevoice_ggml::quant_kernels();
  std::string quant_kernel = quant_kernels.empty() ? "none" : std::string(quant_kernels.front());
  if (const char* forced = std::getenv("DK_KERNEL_CLASS"); forced && *forced) {
    if (std::find(quant_kernels.begin(), quant_kernels.end(), forced) == quant_kernels.end() ||
        !dk::sensevoice_ggml::select_quant_kernel(forced)) {
      std::fprintf(stderr, "DK_KERNEL_CLASS=%s: not an integer kernel class this machine runs\n", forced);
      return 1;
    }
    quant_kernel = forced;
  }

  std::printf("preparing the full-size models (generated once per build tree) and 60 s of speech...\n");
  const auto reference = full_model("f32");
  const auto samples = sixty_seconds_of_speech();
  if (!reference || !samples) {
    std::fprintf(stderr, "cannot prepare the model or the speech (python3-onnx, espeak-ng, sox?)\n");
    return 1;
  }
  const std::vector<double> pcm = to_pcm16_range(*samples);
  const double audio_s = static_cast<double>(samples->size()) / kSampleRate;

  std::map<int, std::unique_ptr<dk::sherpa::OfflineRecognizer>> sherpa;
  for (int t : threads) {
    dk::sherpa::SenseVoiceConfig config;
    config.model = reference->onnx;
    config.tokens = reference->tokens;
    config.language = "auto";
    config.use_itn = false;
    config.num_threads = t;
    auto recognizer = dk::sherpa::OfflineRecognizer::create(config);
    if (!recognizer) {
      std::fprintf(stderr, "cannot load the model into sherpa-onnx\n");
      return 1;
    }
    sherpa[t] = std::make_unique<dk::sherpa::OfflineRecognizer>(std::move(recognizer.value()));
    sherpa[t]->decode(*samples);  // first touch of its weights and arenas
  }

  auto engine = dk::sensevoice_ggml::make_engine();
  engine->ggml_log_set_silent();
  const auto kernels = dk::sensevoice_ggml::packed_kernels();
  std::printf("audio %.1f s, median of %d runs; kernel class %s (integer kernels), float kernels %s\n", audio_s,
              runs, quant_kernel.c_str(), kernels.empty() ? "none" : std::string(kernels.front()).c_str());
  std::printf("load average before: %s (other builds share this machine: timings are noisy)\n",
              load_average().c_str());

  struct Row {
    std::string type;
    int threads;
    double ours_rtf, theirs_rtf;
    bool same_text;
  };
  std::vector<Row> rows;
  struct Memory {
    double file_mb, loaded_mb, peak_mb;
  };
  std::map<std::string, Memory> memory;
  for (const std::string& type : types) {
    const auto files = type == "f32" ? reference : full_model(type, false);
    if (!files) {
      std::fprintf(stderr, "cannot prepare the %s model\n", type.c_str());
      return 1;
    }
    const std::string reference_text = sherpa.begin()->second->decode(*samples);
    // Memory freed earlier would otherwise stay resident and hide this model's buffers.
    malloc_trim(0);
    reset_peak();
    const double before = status_bytes("VmRSS:");
    auto ctx = engine->sense_voice_small_init_from_file_with_params(files->gguf.c_str(),
                                                                    engine->sense_voice_context_default_params());
    if (!ctx) {
      std::fprintf(stderr, "cannot load the %s model into the ggml engine\n", type.c_str());
      return 1;
    }
    const double loaded = status_bytes("VmRSS:") - before;
    ctx->set_language_id(engine->sense_voice_lang_id("auto"));
    auto params = engine->sense_voice_full_default_params(eng::sense_voice_decoding_strategy::greedy);
    // Untimed first runs at each thread count: first touch of the graph buffers; the peak is read
    // before sherpa-onnx runs again.
    for (int t : threads) {
      params.n_threads = t;
      if (ctx->sense_voice_full_parallel(params, pcm.data(), static_cast<int32_t>(pcm.size()), 1) != 0) {
        std::fprintf(stderr, "the ggml engine failed to decode\n");
        return 1;
      }
    }
    const double file_mb = static_cast<double>(std::filesystem::file_size(files->gguf)) / 1e6;
    memory[type] = {file_mb, loaded / 1e6, (status_bytes("VmHWM:") - before) / 1e6};

    for (int t : threads) {
      params.n_threads = t;
      std::vector<double> ours, theirs;
      for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        ctx->sense_voice_full_parallel(params, pcm.data(), static_cast<int32_t>(pcm.size()), 1);
        ours.push_back(seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        sherpa[t]->decode(*samples);
        theirs.push_back(seconds_since(t0));
      }
      rows.push_back({type, t, median(ours) / audio_s, median(theirs) / audio_s, text_of(*ctx) == reference_text});
      std::printf("%-5s %d thread(s): ggml RTF %.4f, sherpa-onnx F32 RTF %.4f\n", type.c_str(), t,
                  rows.back().ours_rtf, rows.back().theirs_rtf);
      std::fflush(stdout);
    }
  }

  std::printf("\nload average after: %s; kernel class %s\n", load_average().c_str(), quant_kernel.c_str());
  std::printf("%-5s %7s %10s %14s %7s %7s  %s\n", "type", "threads", "ggml RTF", "sherpa F32 RTF", "ratio",
              "target", "same text as sherpa-onnx F32");
  for (const Row& r : rows) {
    const auto target = kTargets.find(r.type);
    char bound[16] = "";
    if (r.threads == 4 && target != kTargets.end()) std::snprintf(bound, sizeof bound, "<= %.1f", target->second);
    std::printf("%-5s %7d %10.4f %14.4f %7.2f %7s  %s\n", r.type.c_str(), r.threads, r.ours_rtf, r.theirs_rtf,
                r.ours_rtf / r.theirs_rtf, bound, r.same_text ? "yes" : "no");
  }
  std::printf("\n%-5s %10s %14s %10s %8s %7s\n", "type", "file MB", "loaded RSS MB", "peak RSS MB", "peak/file",
              "target");
  for (const std::string& type : types) {
    const Memory& m = memory[type];
    std::printf("%-5s %10.1f %14.1f %10.1f %8.2f %7s\n", type.c_str(), m.file_mb, m.loaded_mb, m.peak_mb,
                m.peak_mb / m.file_mb, "<= 1.2");
  }
  return 0;
}
