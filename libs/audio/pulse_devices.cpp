// The device facility on PulseAudio: sources are the devices, a monitor source is an output's and
// offers no input, and the server's default source is the default input device.
#include <deque>
#include <mutex>
#include <vector>

#include "libs/audio/device.hpp"
#include "libs/audio/pulse.hpp"

namespace dk::audio {

namespace {

using pulse::Connection;

// Device streams hand over a little at a time, so a poll sees samples soon after they were taken.
constexpr pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;

// A microphone stream: the read callback copies the first channel of each fragment into a block and
// queues it; the queue grows as long as nobody reads, so a paused reader loses nothing.
class PulseMicStream final : public SampleSource {
 public:
  PulseMicStream(std::shared_ptr<Connection> conn, std::uint32_t rate) : conn_(std::move(conn)), rate_(rate) {}

  ~PulseMicStream() override {
    if (!stream_) return;
    Connection::Lock lock(*conn_);
    conn_->stop(stream_);
    pa_stream_unref(stream_);
  }

  Result<bool> open(const InputDevice& device, const InputConfig& config) {
    Connection::Lock lock(*conn_);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate,
                              static_cast<std::uint8_t>(config.channels ? config.channels : 1)};
    if (!pa_sample_spec_valid(&spec))
      return std::unexpected(Error{std::nullopt, "input stream: unsupported configuration"});
    stream_ = pa_stream_new(conn_->context(), "Dorrinkale microphone", &spec, nullptr);
    if (!stream_) return std::unexpected(conn_->error("input stream"));
    pa_stream_set_state_callback(stream_, &PulseMicStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseMicStream::on_read, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // The device's own channel layout, so nothing is remixed before the first channel is taken. Bound
    // to this device: when it goes away the stream ends, rather than the server moving it to whatever
    // source is left (with no other microphone, an output's monitor: the speakers recorded as the mic).
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_FIX_CHANNELS | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, device.id.c_str(), &attr, flags) < 0 ||
        !conn_->await_ready(stream_))
      return std::unexpected(conn_->error("input stream " + device.id));
    channels_ = pa_stream_get_sample_spec(stream_)->channels;
    return true;
  }

  SamplePoll poll_next(const Waker& waker) override {
    if (pos_ < block_.size()) return SamplePoll::ready(block_[pos_++]);
    if (auto s = next_block()) return *s;
    wake_.arm(waker);
    if (auto s = next_block()) return *s;
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ ? SamplePoll::ended() : SamplePoll::pending();
  }

  std::uint32_t sample_rate() const override { return rate_; }

 private:
  // Consumer: moves to the next queued block and takes its first sample.
  std::optional<SamplePoll> next_block() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (blocks_.empty()) return std::nullopt;
      block_ = std::move(blocks_.front());
      blocks_.pop_front();
    }
    pos_ = 1;
    return SamplePoll::ready(block_[0]);
  }

  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* me = static_cast<PulseMicStream*>(self);
    bool queued = false;
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
      const std::size_t frames = bytes / (sizeof(float) * me->channels_);
      if (data && frames > 0) {  // no data: a hole in the stream, skipped
        const auto* in = static_cast<const float*>(data);
        std::vector<float> block(frames);
        for (std::size_t f = 0; f < frames; ++f) block[f] = in[f * me->channels_];
        std::lock_guard<std::mutex> lock(me->mutex_);
        me->blocks_.push_back(std::move(block));
        queued = true;
      }
      pa_stream_drop(s);
    }
    if (queued) me->wake_.notify();
  }

  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseMicStream*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      {
        std::lock_guard<std::mutex> lock(me->mutex_);
        me->ended_ = true;
      }
      me->wake_.notify();
    }
    pa_threaded_mainloop_signal(me->conn_->loop(), 0);
  }

  std::shared_ptr<Connection> conn_;
  std::uint32_t rate_;
  pa_stream* stream_ = nullptr;
  std::uint8_t channels_ = 1;
  std::mutex mutex_;  // guards blocks_ and ended_
  std::deque<std::vector<float>> blocks_;
  bool ended_ = false;
  WakeState wake_;
  std::vector<float> block_;  // consumer's current block
  std::size_t pos_ = 0;
};

class PulseBackend final : public DeviceBackend {
 public:
  Result<InputDevice> default_input_device() override {
    auto conn = Connection::shared();
    if (!conn) return std::unexpected(conn.error());
    auto d = conn.value()->defaults();
    if (!d) return std::unexpected(d.error());
    if (d.value().source.empty()) return std::unexpected(Error{PA_ERR_NOENTITY, "no default input device"});
    auto src = conn.value()->source(d.value().source);
    if (!src) return std::unexpected(src.error());
    // With no input device at all the server falls back to an output's monitor: not a microphone.
    if (src.value().is_monitor) return std::unexpected(Error{PA_ERR_NOENTITY, "no default input device"});
    return InputDevice{src.value().name, display_name(src.value())};
  }

  Result<InputConfig> default_input_config(const InputDevice& device) override {
    auto conn = Connection::shared();
    if (!conn) return std::unexpected(conn.error());
    auto src = conn.value()->source(device.id);
    if (!src) return std::unexpected(src.error());
    return InputConfig{src.value().spec.rate, src.value().spec.channels};
  }

  Result<std::vector<DeviceInfo>> devices() override {
    auto conn = Connection::shared();
    if (!conn) return std::unexpected(conn.error());
    auto list = conn.value()->sources();
    if (!list) return std::unexpected(list.error());
    std::vector<DeviceInfo> out;
    for (const auto& s : list.value()) out.push_back({display_name(s), !s.is_monitor});
    return out;
  }

  Result<std::unique_ptr<SampleSource>> open_input_stream(const InputDevice& device,
                                                          const InputConfig& config) override {
    auto conn = Connection::shared();
    if (!conn) return std::unexpected(conn.error());
    auto stream = std::make_unique<PulseMicStream>(conn.value(), config.sample_rate);
    auto opened = stream->open(device, config);
    if (!opened) return std::unexpected(opened.error());
    return std::unique_ptr<SampleSource>(std::move(stream));
  }

 private:
  static std::string display_name(const pulse::SourceFacts& s) {
    return s.description.empty() ? s.name : s.description;
  }
};

}  // namespace

std::shared_ptr<DeviceBackend> pulse_backend() {
  static const auto backend = std::make_shared<PulseBackend>();
  return backend;
}

}  // namespace dk::audio
