// The rest of the program's view of the streaming recogniser (sv.h): a loaded model and the streams
// made on it, with texts converted and the C objects released on destruction.
//
// Thread safety: a model and every stream made on it must be used by one thread at a time (they share
// the engine's decoding and detector state). A model may be handed from one thread to another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libs/sensevoice/error.hpp"
#include "libs/sensevoice/sv.h"

namespace dk::sensevoice {

struct SenseVoiceSegment {
  std::string text;  // valid UTF-8
  int32_t start_ms = 0;
  int32_t end_ms = 0;
  bool is_final = false;
  bool operator==(const SenseVoiceSegment&) const = default;
};

class SenseVoiceStream;

// One loaded model. Held by shared reference; the last reference frees it.
class SenseVoiceModel {
 public:
  // Loads a model. Errors: "Invalid model path" / "Invalid language" for a text holding a NUL byte,
  // "Failed to initialize SenseVoice context" when the engine cannot load the file.
  static Result<std::shared_ptr<SenseVoiceModel>> create(const std::string& model_path,
                                                         const std::string& language,
                                                         int32_t threads, bool use_gpu,
                                                         bool use_itn, bool keep_tags,
                                                         bool flash_attn);
  ~SenseVoiceModel();
  SenseVoiceModel(const SenseVoiceModel&) = delete;
  SenseVoiceModel& operator=(const SenseVoiceModel&) = delete;

  // A new stream; `language` absent keeps the model's. Errors: "Invalid language",
  // "Failed to create SenseVoice stream". The stream does not keep the model alive: its owner must
  // hold the model until the stream is gone.
  Result<SenseVoiceStream> create_stream(int32_t threads, int32_t chunk_ms, bool use_vad,
                                         const std::optional<std::string>& language);

 private:
  explicit SenseVoiceModel(sv_handle* handle) : handle_(handle) {}
  sv_handle* handle_;
};

// One recognition stream. Move-only; destruction frees it.
class SenseVoiceStream {
 public:
  SenseVoiceStream(SenseVoiceStream&& other) noexcept
      : stream_(std::exchange(other.stream_, nullptr)), abort_(std::move(other.abort_)) {}
  SenseVoiceStream& operator=(SenseVoiceStream&& other) noexcept;
  ~SenseVoiceStream();

  // Feeds samples; returns the segments this call produced (often none).
  std::vector<SenseVoiceSegment> input(std::span<const float> samples);
  // Ends the input and returns the pending speech as a final segment, if any.
  std::vector<SenseVoiceSegment> finish();

  // `abandon(is_final)` is asked before each decode and while it runs (possibly from one of the
  // engine's threads); true abandons it: the decode yields no text. An empty function removes it.
  void set_abort(std::function<bool(bool is_final)> abandon);

 private:
  friend class SenseVoiceModel;
  explicit SenseVoiceStream(sv_stream* stream) : stream_(stream) {}
  sv_stream* stream_;
  std::unique_ptr<std::function<bool(bool)>> abort_;  // where the C callback finds it
};

}  // namespace dk::sensevoice
