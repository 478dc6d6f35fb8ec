#include "libs/sensevoice/sense_voice.hpp"

#include <fmt/format.h>

#include <limits>
#include <string_view>

#include "libs/text/utf8.hpp"

namespace dk::sensevoice {
namespace {

// The text of a string that cannot be handed to C because it holds a NUL byte.
std::optional<std::string> nul_error(std::string_view text) {
  const auto pos = text.find('\0');
  if (pos == std::string_view::npos) return std::nullopt;
  return fmt::format("nul byte found in provided data at position: {}", pos);
}

std::vector<SenseVoiceSegment> convert(sv_output* out) {
  std::vector<SenseVoiceSegment> segments;
  if (out == nullptr) return segments;
  segments.reserve(static_cast<size_t>(out->count));
  for (int32_t i = 0; i < out->count; ++i) {
    const sv_segment& item = out->items[i];
    segments.push_back({text::utf8_lossy(item.text != nullptr ? item.text : ""), item.start_ms,
                        item.end_ms, item.is_final != 0});
  }
  sv_output_free(out);
  return segments;
}

}  // namespace

Result<std::shared_ptr<SenseVoiceModel>> SenseVoiceModel::create(const std::string& model_path,
                                                                 const std::string& language,
                                                                 int32_t threads, bool use_gpu,
                                                                 bool use_itn, bool keep_tags,
                                                                 bool flash_attn) {
  if (auto cause = nul_error(model_path)) return std::unexpected(Error("Invalid model path", *cause));
  if (auto cause = nul_error(language)) return std::unexpected(Error("Invalid language", *cause));
  const sv_init_params params{model_path.c_str(), language.c_str(), threads,     use_gpu ? 1 : 0,
                              use_itn ? 1 : 0,    keep_tags ? 1 : 0, flash_attn ? 1 : 0};
  sv_handle* handle = sv_init(&params);
  if (handle == nullptr) return std::unexpected(Error("Failed to initialize SenseVoice context"));
  return std::shared_ptr<SenseVoiceModel>(new SenseVoiceModel(handle));
}

SenseVoiceModel::~SenseVoiceModel() {
  if (handle_ != nullptr) sv_free(handle_);
}

Result<SenseVoiceStream> SenseVoiceModel::create_stream(int32_t threads, int32_t chunk_ms,
                                                        bool use_vad,
                                                        const std::optional<std::string>& language) {
  if (language) {
    if (auto cause = nul_error(*language)) return std::unexpected(Error("Invalid language", *cause));
  }
  sv_stream* stream = sv_stream_create(handle_, threads, chunk_ms, use_vad ? 1 : 0,
                                       language ? language->c_str() : nullptr);
  if (stream == nullptr) return std::unexpected(Error("Failed to create SenseVoice stream"));
  return SenseVoiceStream(stream);
}

SenseVoiceStream& SenseVoiceStream::operator=(SenseVoiceStream&& other) noexcept {
  if (this != &other) {
    sv_stream_free(stream_);
    stream_ = std::exchange(other.stream_, nullptr);
    abort_ = std::move(other.abort_);
  }
  return *this;
}

SenseVoiceStream::~SenseVoiceStream() { sv_stream_free(stream_); }

std::vector<SenseVoiceSegment> SenseVoiceStream::input(std::span<const float> samples) {
  // The C call takes at most 2^31 - 1 samples at once.
  constexpr size_t kMaxCall = std::numeric_limits<int32_t>::max();
  std::vector<SenseVoiceSegment> segments;
  do {
    const size_t n = std::min(samples.size(), kMaxCall);
    auto part = convert(sv_stream_input(stream_, samples.data(), static_cast<int32_t>(n)));
    segments.insert(segments.end(), std::make_move_iterator(part.begin()),
                    std::make_move_iterator(part.end()));
    samples = samples.subspan(n);
  } while (!samples.empty());
  return segments;
}

void SenseVoiceStream::set_abort(std::function<bool(bool is_final)> abandon) {
  if (!abandon) {
    sv_stream_set_abort_callback(stream_, nullptr, nullptr);
    abort_.reset();
    return;
  }
  abort_ = std::make_unique<std::function<bool(bool)>>(std::move(abandon));
  sv_stream_set_abort_callback(
      stream_,
      [](void* data, int32_t is_final) -> int32_t {
        return (*static_cast<std::function<bool(bool)>*>(data))(is_final != 0) ? 1 : 0;
      },
      abort_.get());
}

std::vector<SenseVoiceSegment> SenseVoiceStream::finish() {
  return convert(sv_stream_finish(stream_));
}

}  // namespace dk::sensevoice
