#include "plugins/transcriber/decode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}
#include <fcntl.h>
#include <soxr.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "libs/text/utf8.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/transcriber/libav_log.hpp"

DK_LOG_TARGET("dorrinkale::transcriber");

namespace dk::transcriber {
namespace {

constexpr int kReadBufferSize = 64 * 1024;
constexpr std::size_t kMaxConsecutiveFailures = 99;

std::unexpected<Error> failure(std::string message) { return std::unexpected(Error::other(std::move(message))); }

std::string os_error_text(int err) {
  char buf[256];
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

// --- the file, read through FFmpeg's I/O layer with our own 64 KiB buffer ---------------------

class FileSource {
 public:
  static Result<std::unique_ptr<FileSource>> open(const std::string& path) {
    if (path.find('\0') != std::string::npos)
      return failure("Failed to open file: file name contained an unexpected NUL byte");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure("Failed to open file: " + os_error_text(errno));
    std::unique_ptr<FileSource> source(new FileSource(fd));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferSize));
    if (buffer != nullptr) {
      source->io_ = avio_alloc_context(buffer, kReadBufferSize, 0, source.get(), &FileSource::read,
                                       nullptr, &FileSource::seek);
      if (source->io_ == nullptr) av_free(buffer);
    }
    if (source->io_ == nullptr) return failure("Failed to open file: " + os_error_text(ENOMEM));
    return source;
  }

  ~FileSource() {
    if (io_ != nullptr) {
      av_freep(&io_->buffer);  // FFmpeg may have replaced the buffer it was given
      avio_context_free(&io_);
    }
    ::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  AVIOContext* io() const { return io_; }

 private:
  explicit FileSource(int fd) : fd_(fd) {}

  static int read(void* opaque, uint8_t* buf, int size) {
    const int fd = static_cast<FileSource*>(opaque)->fd_;
    ssize_t n;
    do {
      n = ::read(fd, buf, static_cast<std::size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n == 0) return AVERROR_EOF;
    return n < 0 ? AVERROR(errno) : static_cast<int>(n);
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<FileSource*>(opaque)->fd_;
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
  }

  int fd_;
  AVIOContext* io_ = nullptr;
};

struct FormatCloser {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecCloser {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct SoxrDelete {
  void operator()(soxr* p) const { soxr_delete(p); }
};

// Asks for huge pages under a large buffer: a file's samples are written once, front to back, and
// with 4 KiB pages the faults of first touch cost more than the decoding itself.
void advise_huge_pages(std::vector<float>& buffer) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const auto end = begin + buffer.capacity() * sizeof(float);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = end & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// --- what is accepted ---------------------------------------------------------------------------

bool accepted_container(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "wav", "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "ogg", "mp3", "flac", "aac"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

bool accepted_codec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_IMA_QT:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_FLAC:
      return true;
    default:
      return false;
  }
}

// Signed 16-bit PCM (with A-law and mu-law, which decode to it) is scaled by 1/32767. Every other
// source FFmpeg hands over as 16-bit (ADPCM, 16-bit FLAC, unsigned 16-bit PCM) is full scale, as if
// shifted up to 32 bits and divided by 2^31.
float s16_divisor(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
      return 32767.0f;
    default:
      return 32768.0f;
  }
}

// --- decoded buffers to mono floats ---------------------------------------------------------------

// Converts each channel and mixes them: a lone channel is taken as it is; k channels are summed in
// channel order and multiplied by 1/k, in single precision.
template <class T, class Convert>
void mix_into(const AVFrame& frame, int channels, bool planar, Convert convert, float* dst) {
  const int n = frame.nb_samples;
  auto channel = [&](int c, auto&& each) {
    if (planar) {
      const T* src = reinterpret_cast<const T*>(frame.extended_data[c]);
      for (int i = 0; i < n; ++i) each(i, convert(src[i]));
    } else {
      const T* src = reinterpret_cast<const T*>(frame.extended_data[0]) + c;
      for (int i = 0; i < n; ++i) each(i, convert(src[static_cast<std::size_t>(i) * channels]));
    }
  };
  channel(0, [dst](int i, float v) { dst[i] = v; });
  if (channels == 1) return;
  for (int c = 1; c < channels; ++c) channel(c, [dst](int i, float v) { dst[i] += v; });
  const float scale = 1.0f / static_cast<float>(channels);
  for (int i = 0; i < n; ++i) dst[i] *= scale;
}

// Appends the frame's samples mixed to mono; false when the frame brings nothing usable (no
// channels, or a sample format without a conversion).
bool append_mono(const AVFrame& frame, float s16_div, std::vector<float>& out) {
  const int channels = frame.ch_layout.nb_channels;
  if (channels < 1 || frame.nb_samples <= 0) return false;
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const std::size_t old = out.size();
  const std::size_t n = static_cast<std::size_t>(frame.nb_samples);
  if (old + n > out.capacity()) out.reserve(std::max(old + n, out.capacity() + out.capacity() / 2));
  out.resize(old + n);
  float* dst = out.data() + old;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      mix_into<uint8_t>(frame, channels, planar,
                        [](uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; }, dst);
      return true;
    case AV_SAMPLE_FMT_S16:
      mix_into<int16_t>(frame, channels, planar,
                        [s16_div](int16_t x) { return static_cast<float>(x) / s16_div; }, dst);
      return true;
    case AV_SAMPLE_FMT_S32:
      mix_into<int32_t>(frame, channels, planar,
                        [](int32_t x) { return static_cast<float>(x) / 2147483648.0f; }, dst);
      return true;
    case AV_SAMPLE_FMT_FLT:
      mix_into<float>(frame, channels, planar, [](float x) { return x; }, dst);
      return true;
    case AV_SAMPLE_FMT_DBL:
      mix_into<double>(frame, channels, planar, [](double x) { return static_cast<float>(x); }, dst);
      return true;
    default:
      out.resize(old);
      return false;
  }
}

// Room for the whole track when its duration is known, so the buffer is not copied while it grows.
void reserve_for_duration(const AVFormatContext& format, const AVStream& stream, int rate,
                          std::vector<float>& samples) {
  double seconds = 0;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
    seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  else if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
    seconds = static_cast<double>(format.duration) / AV_TIME_BASE;
  if (!(seconds > 0)) return;
  constexpr double kMaxSeconds = 4.0 * 3600;  // a header claiming more is not trusted further
  // A few header bytes can claim hours at a high rate: up front they buy at most 1 GiB, the rest
  // grows as it decodes.
  constexpr double kMaxReservedFrames = double(1u << 30) / sizeof(float);
  const double frames = std::min((std::min(seconds, kMaxSeconds) * 1.02 + 1.0) * rate, kMaxReservedFrames);
  try {
    samples.reserve(static_cast<std::size_t>(frames));
    advise_huge_pages(samples);
  } catch (const std::exception&) {
    // Growing as it decodes is the fallback.
  }
}

struct DecodedTrack {
  std::vector<float> samples;
  std::size_t decoded_packets = 0;
  std::size_t decode_errors = 0;
};

class TrackDecoder {
 public:
  TrackDecoder(AVCodecContext& codec, float s16_div, DecodedTrack& track)
      : codec_(codec), s16_div_(s16_div), track_(track), frame_(av_frame_alloc()) {}

  bool ready() const { return frame_ != nullptr; }

  // Decodes one packet of the track: false when decoding failed.
  bool decode(const AVPacket* packet) {
    if (avcodec_send_packet(&codec_, packet) < 0) return false;
    bool produced = false;
    for (;;) {
      const int rc = avcodec_receive_frame(&codec_, frame_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) return false;
      produced = append_mono(*frame_, s16_div_, track_.samples) || produced;
      av_frame_unref(frame_.get());
    }
    if (produced) ++track_.decoded_packets;
    return true;
  }

  // Takes what the decoder still holds at the end of the stream.
  void drain() {
    if (avcodec_send_packet(&codec_, nullptr) < 0) return;
    while (avcodec_receive_frame(&codec_, frame_.get()) >= 0) {
      append_mono(*frame_, s16_div_, track_.samples);
      av_frame_unref(frame_.get());
    }
  }

 private:
  AVCodecContext& codec_;
  float s16_div_;
  DecodedTrack& track_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
};

// Opens, probes, picks the track and decodes it. The decoder and reader are released on return.
Result<DecodedTrack> decode_track(const std::string& path, const std::atomic<bool>& cancel, int& rate) {
  auto opened = FileSource::open(path);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<FileSource> source = std::move(opened.value());

  const auto hint = extension_hint(path);
  const std::string hint_name = hint ? "hint." + *hint : std::string();
  const AVInputFormat* input = nullptr;
  if (av_probe_input_buffer2(source->io(), &input, hint_name.c_str(), nullptr, 0, 0) < 0 ||
      input == nullptr || !accepted_container(input->name))
    return failure("Unsupported media format or failed to parse file");

  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return failure("Unsupported media format or failed to parse file");
  raw->pb = source->io();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure avformat_open_input frees the context itself.
  if (avformat_open_input(&raw, hint_name.c_str(), input, nullptr) < 0)
    return failure("Unsupported media format or failed to parse file");
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  // Fills in parameters that only the first packets tell (the rate of an ADTS or MP3 stream).
  avformat_find_stream_info(format.get(), nullptr);

  const AVStream* stream = nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      stream = format->streams[i];
      break;
    }
  }
  if (stream == nullptr) return failure("No audio track found");
  const AVCodecParameters& par = *stream->codecpar;
  if (par.sample_rate <= 0) return failure("Failed to get source sample rate");
  rate = par.sample_rate;
  const int declared_channels = par.ch_layout.nb_channels > 0 ? par.ch_layout.nb_channels : 2;
  DK_INFO("[transcriber] audio info: sample rate={} Hz, channels={}", rate, declared_channels);

  const AVCodec* decoder = accepted_codec(par.codec_id) ? avcodec_find_decoder(par.codec_id) : nullptr;
  if (decoder == nullptr) return failure("Unsupported audio codec");
  std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), &par) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0)
    return failure("Unsupported audio codec");

  if (cancel.load()) return failure("Decoding cancelled");

  DecodedTrack track;
  reserve_for_duration(*format, *stream, rate, track.samples);
  TrackDecoder decode(*codec, s16_divisor(par.codec_id), track);
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet || !decode.ready()) return failure("Failed to decode any audio data");

  std::size_t consecutive_failures = 0;
  for (;;) {
    if (consecutive_failures > kMaxConsecutiveFailures)
      return failure("File may be corrupted or not a valid audio file");
    const int rc = av_read_frame(format.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      ++consecutive_failures;
    } else if (packet->stream_index != stream->index) {
      consecutive_failures = 0;
    } else if (decode.decode(packet.get())) {
      consecutive_failures = 0;
    } else {
      ++track.decode_errors;
      consecutive_failures = 1;
    }
    av_packet_unref(packet.get());
    if (cancel.load()) return failure("Decoding cancelled");
  }
  decode.drain();
  return track;
}

}  // namespace

std::optional<std::string> extension_hint(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.find('\0') != std::string_view::npos || text::utf8_lossy(ext) != ext) return std::nullopt;
  return std::string(ext);
}

std::optional<Error> check_quality(std::span<const float> samples, std::size_t decoded_packets,
                                   std::size_t decode_errors) {
  if (samples.empty()) return Error::other("Failed to decode any audio data");
  const std::size_t packets = decoded_packets + decode_errors;
  if (packets != 0 && static_cast<double>(decode_errors) / static_cast<double>(packets) > 0.5 &&
      decoded_packets < 10)
    return Error::other("Low decoding quality");
  std::size_t audible = 0;
  std::size_t over_range = 0;
  for (const float s : samples) {
    const float magnitude = std::fabs(s);
    audible += std::isfinite(s) && magnitude > 1e-10f ? 1 : 0;
    over_range += magnitude > 1.5f ? 1 : 0;  // false for NaN
  }
  const auto n = static_cast<double>(samples.size());
  if (static_cast<double>(audible) / n < 0.01) return Error::other("Invalid audio data");
  if (static_cast<double>(over_range) / n > 0.3) return Error::other("Invalid audio data");
  return std::nullopt;
}

Result<std::vector<float>> resample_to_16k(std::vector<float>&& samples, int rate) {
  DK_INFO("[transcriber] resampling: {} Hz -> {} Hz", rate, kTargetRate);
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::unique_ptr<soxr, SoxrDelete> resampler(
      rate > 0 ? soxr_create(rate, kTargetRate, 1, &error, &io, &quality, &runtime) : nullptr);
  if (!resampler || error != nullptr) return failure("Failed to create resampler");

  const std::size_t n = samples.size();
  const double ratio = static_cast<double>(kTargetRate) / rate;
  const auto target = static_cast<std::size_t>(static_cast<double>(n) * ratio);
  // Output room per call: what one chunk yields, with a margin for what the filter releases late.
  const auto room = static_cast<std::size_t>(std::ceil(kResampleChunk * ratio)) + 256;
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(std::ceil((n + kResampleChunk) * ratio)) + 4 * room);
  advise_huge_pages(out);

  // Feeds `frames` frames (none: the end of input) and collects what comes out.
  auto process = [&](const float* in, std::size_t frames) {
    std::size_t consumed = 0;
    for (;;) {
      const std::size_t old = out.size();
      out.resize(old + room);
      std::size_t used = 0;
      std::size_t made = 0;
      error = soxr_process(resampler.get(), in != nullptr ? in + consumed : nullptr, frames - consumed,
                           &used, out.data() + old, room, &made);
      out.resize(old + made);
      consumed += used;
      if (error != nullptr) return false;
      if (in == nullptr ? made == 0 : consumed == frames) return true;
      if (used == 0 && made == 0) return false;  // no progress: the resampler is stuck
    }
  };

  std::array<float, kResampleChunk> last{};
  for (std::size_t start = 0; start < n; start += kResampleChunk) {
    const float* chunk = samples.data() + start;
    if (n - start < kResampleChunk) {
      std::copy(samples.begin() + static_cast<std::ptrdiff_t>(start), samples.end(), last.begin());
      chunk = last.data();  // the rest is zeros
    }
    if (!process(chunk, kResampleChunk)) return failure("Failed to resample");
  }
  if (!process(nullptr, 0)) return failure("Failed to resample");
  std::vector<float>().swap(samples);
  if (out.size() > target) out.resize(target);
  return out;
}

Result<std::vector<float>> decode_audio_file(const std::string& path, const std::atomic<bool>& cancel) {
  install_libav_log_bridge();
  DK_INFO("[transcriber] decoding audio file: {}", path);
  int rate = 0;
  auto decoded = decode_track(path, cancel, rate);
  if (!decoded) return std::unexpected(decoded.error());
  DecodedTrack& track = decoded.value();
  if (auto bad = check_quality(track.samples, track.decoded_packets, track.decode_errors)) {
    return std::unexpected(*bad);
  }
  if (cancel.load()) return std::unexpected(Error::cancelled());

  const std::size_t n = track.samples.size();
  DK_INFO("[transcriber] decoding completed: {} samples, sample rate {} Hz", n, rate);
  std::vector<float> mono;
  if (rate == kTargetRate) {
    mono = std::move(track.samples);
  } else {
    auto resampled = resample_to_16k(std::move(track.samples), rate);
    if (!resampled) return std::unexpected(resampled.error());
    mono = std::move(resampled.value());
  }
  if (cancel.load()) return std::unexpected(Error::cancelled());
  DK_INFO("[transcriber] resampling completed: {} samples", mono.size());
  return mono;
}

}  // namespace dk::transcriber
