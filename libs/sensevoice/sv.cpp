#include "libs/sensevoice/sv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "libs/sensevoice/engine.hpp"

namespace eng = dk::sensevoice::engine;

struct sv_handle {
  std::shared_ptr<eng::Engine> engine;
  std::unique_ptr<eng::Context> context;
  eng::sense_voice_full_params params;
  std::string language;  // `params.language` points into it
  bool keep_tags = false;
  std::mutex decoding;  // one input or finish call at a time over the shared decoding state
};

struct sv_stream {
  sv_handle* handle = nullptr;
  std::vector<double> samples;  // scaled by 32768; samples[i] is at position buffer_start + i
  std::vector<double> scratch;
  int32_t buffer_start = 0;
  int32_t processed = 0;
  int32_t speech_start = -1;
  int32_t cut = 0;
  int32_t silence_start = -1;
  int32_t resume = -1;
  int32_t chunk_ms = 0;
  int32_t sample_rate = 16000;
  int32_t chunk_samples = 0;
  int32_t silence_limit = 0;
  int32_t max_segment = 0;
  int32_t n_threads = 1;
  float vad_threshold = 0.2f;
  bool use_vad = false;
  std::string language;
  sv_abort_callback abort = nullptr;
  void* abort_data = nullptr;
};

namespace {

constexpr double kSampleRate = 16000.0;

struct Result {
  std::string text;
  int32_t start;
  int32_t end;
  bool is_final;
};

int32_t to_ms(int32_t position) {
  return static_cast<int32_t>(static_cast<double>(position) * 1000.0 / kSampleRate);
}

int32_t buffer_end(const sv_stream& s) {
  return s.buffer_start + static_cast<int32_t>(s.samples.size());
}

// Keeps the samples from `position` on.
void drop_before(sv_stream& s, int32_t position) {
  const auto n = static_cast<size_t>(std::clamp(position - s.buffer_start, 0,
                                                static_cast<int32_t>(s.samples.size())));
  s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(n));
  s.buffer_start = position;
}

// The stream's abort callback in the engine's shape, for one decode.
struct AbortCheck {
  const sv_stream* stream;
  int32_t is_final;
  static bool ask(void* data) {
    const auto* check = static_cast<const AbortCheck*>(data);
    return check->stream->abort(check->stream->abort_data, check->is_final) != 0;
  }
};

// Decodes [from, to) and assembles the text from the engine's token ids. An engine failure, an
// abandoned decode, or a range that is not buffered, gives an empty text.
std::string decode_range(sv_stream& s, eng::sense_voice_full_params params, int32_t from, int32_t to,
                         bool is_final) {
  if (to - from <= 0 || from < s.buffer_start || to > buffer_end(s)) return {};
  AbortCheck check{&s, is_final ? 1 : 0};
  if (s.abort != nullptr) {
    if (AbortCheck::ask(&check)) return {};
    params.abort_callback = &AbortCheck::ask;
    params.abort_callback_data = &check;
  }
  const auto offset = static_cast<size_t>(from - s.buffer_start);
  s.scratch.assign(s.samples.begin() + static_cast<std::ptrdiff_t>(offset),
                   s.samples.begin() + static_cast<std::ptrdiff_t>(offset + (to - from)));
  eng::Context& ctx = *s.handle->context;
  if (ctx.sense_voice_full_parallel(params, s.scratch.data(), to - from, 1) != 0) return {};

  // The first four ids are the language, emotion, event and normalisation tags. Blanks (0) and
  // repeats are removed here, CTC style: an id equal to the one just before it is skipped.
  const auto ids = ctx.token_ids();
  std::string text;
  for (size_t i = s.handle->keep_tags ? 0 : 4; i < ids.size(); ++i) {
    const int32_t id = ids[i];
    if (id == 0 || (i > 0 && id == ids[i - 1])) continue;
    std::string_view piece;
    if (!ctx.vocab_token(id, piece)) continue;
    text.append(piece);
  }
  return text;
}

void run_plain(sv_stream& s, const eng::sense_voice_full_params& params,
               std::vector<Result>& out) {
  const int32_t start = s.buffer_start;
  const bool is_final =
      s.processed - start > 0 && static_cast<int64_t>(s.processed) >=
                                     static_cast<int64_t>(start) + s.max_segment;
  std::string text = decode_range(s, params, start, s.processed, is_final);
  if (is_final) drop_before(s, s.processed);
  if (!text.empty()) out.push_back({std::move(text), start, s.processed, is_final});
}

void final_if_text(sv_stream& s, const eng::sense_voice_full_params& params, int32_t from,
                   int32_t to, std::vector<Result>& out) {
  std::string text = decode_range(s, params, from, to, true);
  if (!text.empty()) out.push_back({std::move(text), from, to, true});
}

void run_vad(sv_stream& s, int32_t first, const eng::sense_voice_full_params& params,
             std::vector<Result>& out) {
  eng::Context& ctx = *s.handle->context;
  const auto input_size = std::max(s.chunk_samples, eng::kSileroInputSamples);
  std::vector<float> input(static_cast<size_t>(input_size));
  for (int32_t b = first; b < s.processed; b += s.chunk_samples) {
    // The detector works on the nominal -1..1 scale: undo the 32768 scaling exactly.
    std::fill(input.begin(), input.end(), 0.0f);
    for (int32_t i = 0; i < s.chunk_samples; ++i) {
      const int64_t pos = static_cast<int64_t>(b) + i - s.buffer_start;
      if (pos < 0 || pos >= static_cast<int64_t>(s.samples.size())) continue;
      input[static_cast<size_t>(i)] =
          static_cast<float>(s.samples[static_cast<size_t>(pos)]) * (1.0f / 32768.0f);
    }
    if (s.chunk_samples < eng::kSileroInputSamples) {
      const float last = s.chunk_samples > 0 ? input[static_cast<size_t>(s.chunk_samples - 1)] : 0.0f;
      std::fill(input.begin() + s.chunk_samples, input.begin() + eng::kSileroInputSamples, last);
    }
    float p = 0.0f;
    ctx.silero_vad_encode_internal(input.data(), input_size, s.n_threads, p);
    const bool speech = p >= s.vad_threshold;  // false for NaN

    const bool in_utterance_before = s.speech_start != -1;
    if (s.speech_start == -1) {
      if (speech) s.speech_start = b;
    } else if (s.silence_start == -1) {
      if (!speech) s.silence_start = b;
    } else if (s.resume == -1) {
      if (speech) {
        s.resume = b;
      } else if (b - s.silence_start >= s.silence_limit) {
        final_if_text(s, params, s.speech_start, s.silence_start, out);
        s.cut = b;
        s.speech_start = s.silence_start = s.resume = -1;
      }
    } else if (!speech) {
      s.silence_start = b;
      s.resume = -1;
    }

    if (in_utterance_before && s.speech_start != -1 &&
        static_cast<int64_t>(b) - s.speech_start >= s.max_segment) {
      if (s.silence_start == -1) {
        const int32_t end = s.speech_start + s.max_segment;
        final_if_text(s, params, s.speech_start, end, out);
        s.cut = s.speech_start = end;
      } else {
        final_if_text(s, params, s.speech_start, s.silence_start, out);
        s.cut = s.silence_start;
        s.speech_start = s.resume;
        s.silence_start = s.resume = -1;
      }
    }
  }

  if (s.cut > 0) {
    drop_before(s, s.cut);
    s.cut = 0;
  } else if (s.speech_start == -1 && s.processed > s.buffer_start) {
    drop_before(s, s.processed);
  }
}

sv_output* make_output(const std::vector<Result>& results) {
  if (results.empty()) return nullptr;
  auto* out = static_cast<sv_output*>(std::calloc(1, sizeof(sv_output)));
  if (out == nullptr) return nullptr;
  out->items = static_cast<sv_segment*>(std::calloc(results.size(), sizeof(sv_segment)));
  if (out->items == nullptr) {
    std::free(out);
    return nullptr;
  }
  for (const Result& r : results) {
    sv_segment& item = out->items[out->count];
    item.text = static_cast<char*>(std::malloc(r.text.size() + 1));
    if (item.text == nullptr) {
      sv_output_free(out);
      return nullptr;
    }
    std::memcpy(item.text, r.text.c_str(), r.text.size() + 1);
    item.start_ms = to_ms(r.start);
    item.end_ms = to_ms(r.end);
    item.is_final = r.is_final ? 1 : 0;
    ++out->count;
  }
  return out;
}

eng::sense_voice_full_params call_params(const sv_stream& s) {
  eng::sense_voice_full_params params = s.handle->params;
  params.n_threads = s.n_threads;
  if (!s.language.empty()) params.language = s.language.c_str();
  return params;
}

}  // namespace

extern "C" {

sv_handle* sv_init(const sv_init_params* params) {
  if (params == nullptr) return nullptr;
  try {
    auto handle = std::make_unique<sv_handle>();
    handle->engine = eng::current_engine();
    eng::Engine& engine = *handle->engine;
    engine.ggml_log_set_silent();

    eng::sense_voice_context_params cparams = engine.sense_voice_context_default_params();
    cparams.use_gpu = params->use_gpu != 0;
    cparams.use_itn = params->use_itn != 0;
    cparams.flash_attn = params->flash_attn != 0;
    handle->context = engine.sense_voice_small_init_from_file_with_params(
        params->model_path != nullptr ? params->model_path : "", cparams);
    if (!handle->context) return nullptr;

    handle->language = params->language != nullptr ? params->language : "";
    int32_t lang_id = engine.sense_voice_lang_id(handle->language.c_str());
    if (lang_id == -1) lang_id = engine.sense_voice_lang_id("auto");
    handle->context->set_language_id(lang_id);

    // Without the recurrent state the detector step fails and every chunk counts as quiet.
    if (handle->context->has_state()) handle->context->init_vad_state();

    handle->params = engine.sense_voice_full_default_params(eng::sense_voice_decoding_strategy::greedy);
    handle->params.n_threads = params->n_threads;
    handle->params.language = handle->language.c_str();
    handle->keep_tags = params->keep_tags != 0;
    return handle.release();
  } catch (...) {
    return nullptr;
  }
}

void sv_free(sv_handle* handle) {
  if (handle == nullptr) return;
  if (handle->context) handle->context->sense_voice_free_state();
  delete handle;
}

sv_stream* sv_stream_create(sv_handle* handle, int32_t n_threads, int32_t chunk_ms, int32_t use_vad,
                            const char* language) {
  if (handle == nullptr || chunk_ms <= 0) return nullptr;
  try {
    auto s = std::make_unique<sv_stream>();
    s->handle = handle;
    s->chunk_ms = chunk_ms;
    s->n_threads = n_threads;
    s->use_vad = use_vad != 0;
    s->language = language != nullptr ? language : "";
    const double chunk = chunk_ms;
    s->chunk_samples = static_cast<int32_t>(chunk * 0.001 * kSampleRate);
    s->silence_limit = static_cast<int32_t>(chunk * (1000 / chunk_ms) * 0.001 * kSampleRate);
    s->max_segment = static_cast<int32_t>(chunk * (8000 / chunk_ms) * 0.001 * kSampleRate);
    s->samples.reserve(2 * static_cast<size_t>(s->max_segment));
    s->scratch.reserve(static_cast<size_t>(s->max_segment));
    return s.release();
  } catch (...) {
    return nullptr;
  }
}

sv_output* sv_stream_input(sv_stream* stream, const float* samples, int32_t count) {
  if (stream == nullptr) return nullptr;
  sv_stream& s = *stream;
  try {
    std::lock_guard one_at_a_time(s.handle->decoding);
    // Positions are 32-bit: input past 2^31 - 1 samples in all is not taken.
    int64_t room = std::numeric_limits<int32_t>::max() - static_cast<int64_t>(buffer_end(s));
    const int64_t n = samples == nullptr ? 0 : std::clamp<int64_t>(count, 0, room);
    for (int64_t i = 0; i < n; ++i) s.samples.push_back(static_cast<double>(samples[i] * 32768.0f));

    const int32_t end = buffer_end(s);
    if (static_cast<int64_t>(s.processed) + s.chunk_samples > end) return nullptr;
    const int32_t first = s.processed;
    s.processed = s.chunk_samples * (end / s.chunk_samples);

    const eng::sense_voice_full_params params = call_params(s);
    std::vector<Result> results;
    if (s.use_vad) {
      run_vad(s, first, params, results);
    } else {
      run_plain(s, params, results);
    }
    return make_output(results);
  } catch (...) {
    return nullptr;
  }
}

sv_output* sv_stream_finish(sv_stream* stream) {
  if (stream == nullptr) return nullptr;
  sv_stream& s = *stream;
  try {
    std::lock_guard one_at_a_time(s.handle->decoding);
    const int32_t start = s.use_vad ? s.speech_start : s.buffer_start;
    const int32_t end = buffer_end(s);
    if (start == -1 || end <= start) return nullptr;
    std::vector<Result> results;
    final_if_text(s, call_params(s), start, end, results);
    return make_output(results);
  } catch (...) {
    return nullptr;
  }
}

void sv_stream_set_abort_callback(sv_stream* stream, sv_abort_callback callback, void* user_data) {
  if (stream == nullptr) return;
  stream->abort = callback;
  stream->abort_data = user_data;
}

void sv_output_free(sv_output* output) {
  if (output == nullptr) return;
  for (int32_t i = 0; i < output->count; ++i) std::free(output->items[i].text);
  std::free(output->items);
  std::free(output);
}

void sv_stream_free(sv_stream* stream) { delete stream; }

}  // extern "C"
