// The narrow engine interface that the streaming recogniser (sv.h) drives.
//
// The recogniser needs only a handful of calls of a SenseVoice engine: default parameters, loading a
// model file, the language table, one decode of a sample range, one step of the Silero voice-activity
// network, and release of the decoding state; it also reads three things the engine keeps: the token
// ids of the last decode, the vocabulary, and the detector's recurrent state (which it asks the engine
// to prepare). The method names follow the SenseVoice library's own function names so that an engine
// built on that library (or our own ggml engine, target `dk_sensevoice_ggml`) maps one to one.
//
// Two objects, as in the library: an `Engine` (stateless entry points: defaults, load, language ids)
// and a `Context` (one loaded model together with its decoding state and the detector's recurrent
// state). Destroying a `Context` releases everything it owns.
//
// Selecting the engine: the process holds one current engine (`set_engine` / `current_engine`). The
// program installs the real engine at start-up; tests install a scripted one, usually through
// `ScopedEngine`. With none installed, `current_engine()` answers a built-in engine that loads no model
// (every load fails), so the recogniser reports "Failed to initialize SenseVoice context". A handle made
// by `sv_init` keeps the engine it was made with for its whole life, so replacing the current engine
// never disturbs live handles.
//
// Thread safety: `set_engine` / `current_engine` may be called from any thread. An `Engine` must allow
// its methods to be called from several threads at once (it holds no per-call state). A `Context` is
// used by one thread at a time; the recogniser guarantees this for every context it owns.
//
// Errors never cross this interface as exceptions: a method that fails returns null, false or a
// non-zero code as documented. An engine must catch what its own code throws.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace dk::sensevoice::engine {

// Context (model loading) parameters. `sense_voice_context_default_params` fills every field; the
// recogniser then sets only `use_gpu`, `use_itn` and `flash_attn` and passes the rest unchanged.
struct sense_voice_context_params {
  bool use_gpu = false;     // let the engine use a GPU back end (ignored by CPU-only engines)
  bool use_itn = false;     // decode with the inverse-text-normalisation query (punctuated output)
  bool flash_attn = false;  // flash attention in the encoder
  int32_t gpu_device = 0;   // GPU index when several exist
};

enum class sense_voice_decoding_strategy { greedy, beam_search };

// Decoding parameters of one `sense_voice_full_parallel` call. `sense_voice_full_default_params`
// fills them; the recogniser overwrites `n_threads` and `language` only.
struct sense_voice_full_params {
  sense_voice_decoding_strategy strategy = sense_voice_decoding_strategy::greedy;
  int32_t n_threads = 1;
  // NUL-terminated language code, or null. Borrowed: valid for the duration of the call only. The
  // language the engine decodes with is the context's language id (`set_language_id`); an engine may
  // ignore this field, as the SenseVoice library does.
  const char* language = nullptr;
  // Asked between the engine's compute steps, possibly from one of its own threads: true abandons
  // the decode, which then fails (non-zero). Null: the decode always runs to its end.
  bool (*abort_callback)(void* data) = nullptr;
  void* abort_callback_data = nullptr;
};

// Number of single-precision values `silero_vad_encode_internal` reads from its input.
inline constexpr int32_t kSileroInputSamples = 640;
// Size of each of the two recurrent vectors (LSTM hidden state h and cell state c).
inline constexpr int32_t kSileroStateSize = 128;

// One loaded model, its decoding state and the detector's recurrent state.
class Context {
 public:
  virtual ~Context() = default;  // releases the model, its buffers, vocabulary and both states

  // The language the engine decodes with, as an id from `Engine::sense_voice_lang_id`.
  virtual void set_language_id(int32_t id) = 0;

  // Whether loading also produced a decoding state (the SenseVoice library can load a model whose
  // state allocation failed). Without one, decoding and detection fail.
  virtual bool has_state() const = 0;

  // Allocates the detector's two recurrent vectors (`kSileroStateSize` floats each) on the decoding
  // state's first compute back end and sets them to zero. Called once, right after loading, only when
  // `has_state()`. The state then carries over from one detector step to the next, across streams,
  // until the context is destroyed; nothing else ever zeroes it. Returns false on failure.
  virtual bool init_vad_state() = 0;

  // Decodes `n_samples` samples (16 kHz mono, scaled to the 16-bit range, i.e. a sample of nominal
  // range [-1, 1] times 32768) in one pass with `params`, using `n_processors` processors. Returns 0
  // on success; the token ids are then available from `token_ids()`. Non-zero means failure.
  virtual int sense_voice_full_parallel(const sense_voice_full_params& params, const double* samples,
                                        int32_t n_samples, int32_t n_processors) = 0;

  // One step of the Silero voice-activity network. `chunk` holds `n_samples` >= kSileroInputSamples
  // values in [-1, 1]; the network reads the first kSileroInputSamples of them. Reads and updates the
  // recurrent state prepared by `init_vad_state`. On success stores the speech probability in
  // `speech_prob` and returns true; on failure returns false and may leave `speech_prob` untouched.
  virtual bool silero_vad_encode_internal(const float* chunk, int32_t n_samples, int32_t n_threads,
                                          float& speech_prob) = 0;

  // The token ids of the last successful decode: the greedy (argmax) id of every encoder frame, in
  // frame order, the four tag frames (language, emotion, event, normalisation) first, exactly as the
  // SenseVoice library keeps them in its decoding state. Not collapsed: the recogniser removes blanks
  // (id 0) and repeats itself. Valid until the next decode or `sense_voice_free_state`. Empty without
  // a decoding state.
  virtual std::span<const int32_t> token_ids() const = 0;

  // The vocabulary text of `id` ("▁" already turned into a space, as the model file stores it), or
  // false when the id is not in the vocabulary. `text` stays valid as long as the context.
  virtual bool vocab_token(int32_t id, std::string_view& text) const = 0;

  // Releases the decoding state (and with it the detector's recurrent state). Afterwards
  // `has_state()` is false. Called by the recogniser just before the context is destroyed; may be
  // called more than once.
  virtual void sense_voice_free_state() = 0;
};

// The stateless entry points of an engine.
class Engine {
 public:
  virtual ~Engine() = default;

  // Silences the engine's (and its tensor library's) own log output for the whole process.
  virtual void ggml_log_set_silent() = 0;

  virtual sense_voice_context_params sense_voice_context_default_params() const = 0;

  // Loads a model file. Returns null when the file cannot be loaded (missing, unreadable, not a model
  // of this engine); must never end the process for a bad file.
  virtual std::unique_ptr<Context> sense_voice_small_init_from_file_with_params(
      const char* path_model, sense_voice_context_params params) = 0;

  // The language id of a SenseVoice language code ("auto", "zh", "en", "yue", "ja", "ko",
  // "nospeech"), or -1 for a code the engine does not know.
  virtual int32_t sense_voice_lang_id(const char* lang) const = 0;

  virtual sense_voice_full_params sense_voice_full_default_params(
      sense_voice_decoding_strategy strategy) const = 0;
};

// Installs the process's current engine (null puts back the built-in engine that loads nothing).
void set_engine(std::shared_ptr<Engine> engine);
// The current engine; never null.
std::shared_ptr<Engine> current_engine();

// Installs an engine for the lifetime of this object, then puts back the previous one (tests).
class ScopedEngine {
 public:
  explicit ScopedEngine(std::shared_ptr<Engine> engine);
  ~ScopedEngine();
  ScopedEngine(const ScopedEngine&) = delete;
  ScopedEngine& operator=(const ScopedEngine&) = delete;

 private:
  std::shared_ptr<Engine> previous_;
};

}  // namespace dk::sensevoice::engine
