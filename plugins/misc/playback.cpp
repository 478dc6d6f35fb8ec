#include "plugins/misc/playback.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <thread>

#include "libs/tracing-config/log.hpp"
#include "plugins/misc/wav.hpp"

DK_LOG_TARGET("dorrinkale::misc");

namespace dk::misc {
namespace {

const std::string kNoDevice = "NoDevice";
constexpr pa_usec_t kTargetLatencyUs = 50 * PA_USEC_PER_MSEC;
const std::string kUnrecognized = "Unrecognized format";

std::optional<pa_sample_format_t> sample_format(const wav::Header& h) {
  if (h.block_align != h.channels * (h.bits_per_sample / 8) || h.bits_per_sample % 8 != 0) return std::nullopt;
  if (h.format == wav::SampleFormat::Float) {
    return h.bits_per_sample == 32 ? std::optional(PA_SAMPLE_FLOAT32LE) : std::nullopt;
  }
  switch (h.bits_per_sample) {
    case 8: return PA_SAMPLE_U8;
    case 16: return PA_SAMPLE_S16LE;
    case 24: return PA_SAMPLE_S24LE;
    case 32: return PA_SAMPLE_S32LE;
    default: return std::nullopt;
  }
}

// One connection to the server on a threaded main loop. Every call below runs under the loop's
// lock; waits recheck the health of the context and stream and end at a deadline.
class Session {
 public:
  explicit Session(const PlaybackOptions& options) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    api_ = pa_threaded_mainloop_get_api(loop_);
    context_ = pa_context_new(api_, "Dorrinkale");
    if (!context_) return;
    pa_context_set_state_callback(context_, &Session::signal_context, this);
    const char* server = options.server && !options.server->empty() ? options.server->c_str() : nullptr;
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    if (pa_threaded_mainloop_start(loop_) < 0) return;
    running_ = true;
    pa_threaded_mainloop_lock(loop_);
    locked_ = true;
    ready_ = wait_for([this] { return pa_context_get_state(context_) != PA_CONTEXT_CONNECTING &&
                                      pa_context_get_state(context_) != PA_CONTEXT_AUTHORIZING &&
                                      pa_context_get_state(context_) != PA_CONTEXT_SETTING_NAME &&
                                      pa_context_get_state(context_) != PA_CONTEXT_UNCONNECTED; },
                      options.connect_timeout) &&
             pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  ~Session() {
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (locked_) pa_threaded_mainloop_unlock(loop_);
    if (running_) pa_threaded_mainloop_stop(loop_);
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  bool ready() const { return ready_; }

  bool has_default_sink(std::chrono::milliseconds limit) {
    struct Answer {
      Session* self;
      bool done = false;
      bool sink = false;
    } answer{this};
    pa_operation* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* a = static_cast<Answer*>(user);
          a->sink = info && info->default_sink_name && *info->default_sink_name;
          a->done = true;
          pa_threaded_mainloop_signal(a->self->loop_, 0);
        },
        &answer);
    if (!op) return false;
    const bool answered = wait_for([&] { return answer.done || !context_ok(); }, limit);
    if (!answered || !answer.done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return answer.done && answer.sink;
  }

  // Plays `data` (whole frames of `spec`) to the end; the error text otherwise.
  std::optional<std::string> play(const pa_sample_spec& spec, std::span<const std::uint8_t> data,
                                   std::chrono::milliseconds limit) {
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
    stream_ = pa_stream_new(context_, "Sound effect", &spec, &map);
    if (!stream_) return layer_error();
    pa_stream_set_state_callback(stream_, &Session::signal_stream, this);
    pa_stream_set_write_callback(stream_, [](pa_stream*, std::size_t, void* user) {
      pa_threaded_mainloop_signal(static_cast<Session*>(user)->loop_, 0);
    }, this);
    // A short sound should end when it has been heard, not when a long server buffer runs dry.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
      return layer_error();
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    if (!wait_for([&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }, left())) {
      return std::string("Timeout");
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return layer_error();

    std::size_t offset = 0;
    while (offset < data.size()) {
      if (!stream_ok()) return layer_error();
      const std::size_t writable = pa_stream_writable_size(stream_);
      if (writable == static_cast<std::size_t>(-1)) return layer_error();
      if (writable == 0) {
        if (!wait_for([&] { return pa_stream_writable_size(stream_) != 0 || !stream_ok(); }, left())) {
          return std::string("Timeout");
        }
        continue;
      }
      const std::size_t n = std::min(writable, data.size() - offset);
      if (pa_stream_write(stream_, data.data() + offset, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return layer_error();
      offset += n;
    }

    struct Drain {
      Session* self;
      bool done = false;
    } drain{this};
    pa_operation* op = pa_stream_drain(
        stream_,
        [](pa_stream*, int, void* user) {
          auto* d = static_cast<Drain*>(user);
          d->done = true;
          pa_threaded_mainloop_signal(d->self->loop_, 0);
        },
        &drain);
    if (!op) return layer_error();
    const bool drained = wait_for([&] { return drain.done || !stream_ok(); }, left());
    if (!drain.done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!drained) return std::string("Timeout");
    if (!drain.done) return layer_error();
    return std::nullopt;
  }

 private:
  static void signal_context(pa_context*, void* user) {
    pa_threaded_mainloop_signal(static_cast<Session*>(user)->loop_, 0);
  }
  static void signal_stream(pa_stream*, void* user) {
    pa_threaded_mainloop_signal(static_cast<Session*>(user)->loop_, 0);
  }

  bool context_ok() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
  bool stream_ok() const {
    return context_ok() && stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }
  std::string layer_error() const {
    if (!context_ok()) return kNoDevice;
    return pa_strerror(pa_context_errno(context_));
  }

  // Waits on the loop until `done` holds or the time is up; a timer wakes the wait at the deadline.
  template <class Pred>
  bool wait_for(Pred done, std::chrono::milliseconds limit) {
    if (done()) return true;
    if (limit.count() <= 0) return false;
    struct Timer {
      pa_threaded_mainloop* loop;
      bool fired = false;
    } timer{loop_};
    timeval at{};
    pa_gettimeofday(&at);
    pa_timeval_add(&at, static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC);
    pa_time_event* event = api_->time_new(
        api_, &at,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
          auto* t = static_cast<Timer*>(user);
          t->fired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop_);
    api_->time_free(event);
    return done();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool running_ = false;
  bool locked_ = false;
  bool ready_ = false;
};

}  // namespace

std::optional<std::string> play_audio_bytes(std::span<const std::uint8_t> bytes, const PlaybackOptions& options) {
  Session session(options);
  if (!session.ready() || !session.has_default_sink(options.connect_timeout)) return kNoDevice;

  // Decoded from the bytes handed over; nothing here refers to the caller's buffer afterwards.
  const auto header = wav::read_header(bytes);
  if (!header) return kUnrecognized;
  const wav::Header* h = &*header;
  const auto format = sample_format(*h);
  pa_sample_spec spec{};
  if (format) spec = {*format, h->sample_rate, static_cast<std::uint8_t>(std::min<unsigned>(h->channels, 255))};
  if (!format || h->channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return kUnrecognized;
  const std::uint64_t available = bytes.size() - std::min<std::uint64_t>(bytes.size(), h->data_offset);
  std::uint64_t length = std::min<std::uint64_t>(h->data_size, available);
  length -= length % h->block_align;
  const auto data = bytes.subspan(static_cast<std::size_t>(h->data_offset), static_cast<std::size_t>(length));

  // Long enough for the sound itself plus the time the server needs to start and finish it.
  const auto sound = std::chrono::milliseconds(wav::duration_ms(*h));
  return session.play(spec, data, sound + std::chrono::seconds(10));
}

void play_sound_effect(SoundEffectType type) {
  std::thread([type] {
    if (auto error = play_audio_bytes(sound_bytes(type))) DK_ERROR("Failed to play sound effect: {}", *error);
  }).detach();
}

}  // namespace dk::misc
