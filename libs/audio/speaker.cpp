// System audio on PulseAudio. The process tap of a mono mix of every process's output becomes the
// default output device's monitor source recorded as one float channel (the server mixes the channels
// down), and the private aggregate device around it becomes our record stream on that monitor.
#include "libs/audio/speaker.hpp"

#include <cmath>
#include <limits>

#include "libs/audio/pulse.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"
#include "runtime/ring.hpp"

DK_LOG_TARGET("dorrinkale::audio");

namespace dk::audio {

using pulse::Connection;

namespace {

constexpr const char* kStreamName = "tolmara-audio-tap";
// The server hands the capture over in fragments of this length. Each hand-over wakes two threads;
// a tenth of a second keeps that cheap, and the ring holds forty of them.
constexpr pa_usec_t kFragmentUsec = 100 * PA_USEC_PER_MSEC;

// The format the capture runs at: always mono 32-bit float, at the monitor's rate.
struct TapFormat {
  double sample_rate = 0.0;
  pa_sample_spec spec() const {
    return {PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(sample_rate), 1};
  }
};

// What the audio thread works with. It is freed only after the stream has been stopped, so no read
// callback can see it freed.
struct IoContext {
  TapFormat format;
  std::shared_ptr<runtime::FloatRing> ring;  // the producer's end
  std::shared_ptr<WakeState> wake;
};

void speaker_io_proc(pa_stream* s, std::size_t, void* user) {
  auto* ctx = static_cast<IoContext*>(user);
  std::size_t pushed = 0;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0) {
      DK_WARN("macos_speaker_empty_buffer");
      return;
    }
    if (bytes == 0) break;  // nothing more queued
    // No data with a size is a hole in the stream: nothing to queue.
    if (data) pushed += ctx->ring->push(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)));
    pa_stream_drop(s);
  }
  if (pushed > 0) ctx->wake->notify();
}

}  // namespace

std::uint32_t rate_to_hz(double rate) {
  if (!(rate > 0.0)) return 0;  // negative and NaN
  if (rate >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rate);
}

// ---- SpeakerInput

struct SpeakerInput::Impl {
  std::shared_ptr<Connection> conn;  // holding it stands for holding the tap
  std::string output;                // the default output device (sink)
  std::string monitor;               // the tap: that device's monitor source
};

SpeakerInput::SpeakerInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SpeakerInput::SpeakerInput(SpeakerInput&&) noexcept = default;
SpeakerInput& SpeakerInput::operator=(SpeakerInput&&) noexcept = default;
SpeakerInput::~SpeakerInput() = default;

Result<SpeakerInput> SpeakerInput::create() {
  auto conn = Connection::shared();
  if (!conn) return std::unexpected(conn.error());
  auto defaults = conn.value()->defaults();
  if (!defaults) return std::unexpected(defaults.error());
  if (defaults.value().sink.empty()) return std::unexpected(Error{PA_ERR_NOENTITY, "no default output device"});
  auto sink = conn.value()->sink(defaults.value().sink);
  if (!sink) return std::unexpected(sink.error());

  if (log::enabled(log::Level::Info, dk_log_target_)) {
    // The monitor's rate is what a capture would run at; it reads as NaN when the monitor cannot be read.
    auto monitor = conn.value()->source(sink.value().monitor);
    const double actual = monitor ? monitor.value().spec.rate : std::nan("");
    DK_LOG_F(log::Level::Info,
             (std::vector<log::Field>{{"name", debug::repr(sink.value().description)},
                                      {"nominal_sample_rate", debug::repr(double(sink.value().spec.rate))},
                                      {"actual_sample_rate", debug::repr(actual)}}),
             "speaker_output_device");
  }
  if (sink.value().monitor.empty())
    return std::unexpected(Error{PA_ERR_NOENTITY, "output device " + sink.value().name + " has no monitor"});
  return SpeakerInput(std::unique_ptr<Impl>(
      new Impl{std::move(conn.value()), std::move(sink.value().name), std::move(sink.value().monitor)}));
}

// ---- SpeakerStream

struct SpeakerStream::Impl {
  std::shared_ptr<runtime::FloatRing> ring;  // the consumer's end
  TapFormat format;
  pa_stream* stream = nullptr;  // the running capture
  std::unique_ptr<IoContext> io;
  std::shared_ptr<WakeState> wake;
  std::shared_ptr<Connection> conn;  // the tap

  ~Impl() {
    // The order matters: the audio thread stops before what it uses is freed.
    ring.reset();                // 1. the consumer's end of the ring
    if (stream) {
      Connection::Lock lock(*conn);
      conn->stop(stream);        // 2. stop the capture: no read callback runs after this
      pa_stream_unref(stream);   // 3. destroy it on the server side as well
    }
    io.reset();                  // 4. the I/O context: format, producer end, its wake reference
    conn.reset();                // 5. the tap
    wake.reset();                // 6. our wake reference
  }
};

SpeakerStream::SpeakerStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SpeakerStream::SpeakerStream(SpeakerStream&&) noexcept = default;
SpeakerStream& SpeakerStream::operator=(SpeakerStream&&) noexcept = default;
SpeakerStream::~SpeakerStream() = default;

Result<SpeakerStream> SpeakerInput::stream() && {
  if (!impl_) return std::unexpected(Error{std::nullopt, "system audio capture already started"});
  auto input = std::move(impl_);  // consumed, whatever happens; dropping it releases the tap
  auto& conn = input->conn;

  // 1-2. The tap's format: the monitor's rate, mono float.
  auto monitor = conn->source(input->monitor);
  if (!monitor) return std::unexpected(monitor.error());
  TapFormat format{static_cast<double>(monitor.value().spec.rate)};
  const pa_sample_spec spec = format.spec();
  if (!pa_sample_spec_valid(&spec))
    return std::unexpected(Error{std::nullopt, "system audio: unsupported format of " + input->monitor});

  // 3. The ring, the wake state and the I/O context.
  auto impl = std::make_unique<SpeakerStream::Impl>();
  impl->ring = std::make_shared<runtime::FloatRing>(SpeakerStream::kRingCapacity);
  impl->format = format;
  impl->wake = std::make_shared<WakeState>();
  impl->io = std::make_unique<IoContext>(IoContext{format, impl->ring, impl->wake});
  impl->conn = conn;

  // 4-6. The record stream on the monitor, its read callback, and its start.
  Connection::Lock lock(*conn);
  impl->stream = pa_stream_new(conn->context(), kStreamName, &spec, nullptr);
  if (!impl->stream) return std::unexpected(conn->error("system audio stream"));
  pa_stream_set_state_callback(impl->stream, &Connection::signal_loop, conn->loop());
  pa_stream_set_read_callback(impl->stream, &speaker_io_proc, impl->io.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
  if (pa_stream_connect_record(impl->stream, input->monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0 ||
      !conn->await_ready(impl->stream)) {
    Error err = conn->error("system audio stream on " + input->monitor);
    conn->stop(impl->stream);
    pa_stream_unref(impl->stream);
    impl->stream = nullptr;
    return std::unexpected(std::move(err));
  }
  return SpeakerStream(std::move(impl));
}

SamplePoll SpeakerStream::poll_next(const Waker& waker) {
  if (auto s = impl_->ring->try_pop()) return SamplePoll::ready(*s);
  impl_->wake->arm(waker);
  if (auto s = impl_->ring->try_pop()) return SamplePoll::ready(*s);
  return SamplePoll::pending();
}

std::uint32_t SpeakerStream::sample_rate() const {
  DK_LOG_F(log::Level::Info, (std::vector<log::Field>{{"tap_sample_rate", debug::repr(impl_->format.sample_rate)}}),
           "speaker_stream");
  return rate_to_hz(impl_->format.sample_rate);
}

}  // namespace dk::audio
