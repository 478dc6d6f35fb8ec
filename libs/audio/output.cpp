// The silent output: a detached thread plays silence on the default output device until its handle
// is signalled or dropped.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "libs/audio/audio.hpp"
#include "libs/audio/pulse.hpp"

namespace dk::audio {

namespace detail {

// A channel of empty messages with no capacity limit: one sender (the handle), one receiver (the
// silence thread). Sending fails once the receiver is gone; dropping the sender disconnects it.
struct SilenceChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t messages = 0;
  bool sender_alive = true;
  bool receiver_alive = true;

  bool send() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!receiver_alive) return false;
    ++messages;
    cv.notify_one();
    return true;
  }
  void drop_sender() {
    std::lock_guard<std::mutex> lock(mutex);
    sender_alive = false;
    cv.notify_one();
  }
  // Blocks until a message arrives or the sender is gone.
  void receive() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return messages > 0 || !sender_alive; });
    if (messages > 0) --messages;
  }
  void drop_receiver() {
    std::lock_guard<std::mutex> lock(mutex);
    receiver_alive = false;
  }
};

}  // namespace detail

namespace {

using pulse::Connection;

void write_silence(pa_stream* s, std::size_t bytes, void*) {
  void* buf = nullptr;
  if (pa_stream_begin_write(s, &buf, &bytes) < 0 || !buf) return;
  std::memset(buf, 0, bytes);
  pa_stream_write(s, buf, bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

// Opens a playback stream of silence on the default output device; null when none can be opened.
pa_stream* open_silence(Connection& conn) {
  Connection::Lock lock(conn);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
  pa_stream* s = pa_stream_new(conn.context(), "Dorrinkale silence", &spec, nullptr);
  if (!s) return nullptr;
  pa_stream_set_state_callback(s, &Connection::signal_loop, conn.loop());
  pa_stream_set_write_callback(s, &write_silence, nullptr);
  pa_cvolume volume;
  pa_cvolume_set(&volume, 1, PA_VOLUME_NORM);
  if (pa_stream_connect_playback(s, nullptr, nullptr, PA_STREAM_NOFLAGS, &volume, nullptr) < 0 ||
      !conn.await_ready(s)) {
    conn.stop(s);
    pa_stream_unref(s);
    return nullptr;
  }
  return s;
}

void silence_output_thread(std::shared_ptr<detail::SilenceChannel> channel) {
  if (auto conn = Connection::shared()) {
    if (pa_stream* s = open_silence(*conn.value())) {
      channel->receive();
      Connection::Lock lock(*conn.value());
      conn.value()->stop(s);
      pa_stream_unref(s);
    }
  }
  channel->drop_receiver();
}

}  // namespace

AudioOutput::AudioOutput(std::shared_ptr<detail::SilenceChannel> channel) : channel_(std::move(channel)) {}

AudioOutput AudioOutput::silence() {
  auto channel = std::make_shared<detail::SilenceChannel>();
  std::thread(silence_output_thread, channel).detach();
  return AudioOutput(std::move(channel));
}

bool AudioOutput::signal() const { return channel_ && channel_->send(); }

void AudioOutput::disconnect() {
  if (channel_) channel_->drop_sender();
  channel_.reset();
}

AudioOutput& AudioOutput::operator=(AudioOutput&& other) noexcept {
  if (this != &other) {
    disconnect();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

AudioOutput::~AudioOutput() { disconnect(); }

}  // namespace dk::audio
