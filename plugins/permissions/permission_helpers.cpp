#include "plugins/permissions/permission_helpers.hpp"

#include <pulse/pulseaudio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

extern char** environ;

namespace dk::permissions {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQueryLimit = std::chrono::seconds(2);

// What the PulseAudio server offers, from one short-lived connection on a private main loop.
struct AudioFacts {
  bool answered = false;
  bool has_input = false;    // a source that is not a monitor
  bool output_monitor = false;  // the default sink has a monitor source
};

class PulseQuery {
 public:
  PulseQuery() : loop_(pa_mainloop_new()) {
    if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Dorrinkale permission check");
  }
  ~PulseQuery() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  AudioFacts run() {
    AudioFacts facts;
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return facts;
    deadline_ = Clock::now() + kQueryLimit;
    if (!spin([&] { return settled(); }) || pa_context_get_state(context_) != PA_CONTEXT_READY) return facts;
    facts.answered = true;

    std::string default_sink;
    if (!await(pa_context_get_server_info(context_, [](pa_context*, const pa_server_info* info, void* user) {
          if (info && info->default_sink_name) *static_cast<std::string*>(user) = info->default_sink_name;
        }, &default_sink))) {
      return facts;
    }
    if (!await(pa_context_get_source_info_list(context_, [](pa_context*, const pa_source_info* info, int eol, void* user) {
          if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) static_cast<AudioFacts*>(user)->has_input = true;
        }, &facts))) {
      return facts;
    }
    if (!default_sink.empty()) {
      await(pa_context_get_sink_info_by_name(context_, default_sink.c_str(),
                                             [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                                               if (eol == 0 && info && info->monitor_source != PA_INVALID_INDEX) {
                                                 static_cast<AudioFacts*>(user)->output_monitor = true;
                                               }
                                             },
                                             &facts));
    }
    return facts;
  }

 private:
  bool settled() const {
    const auto s = pa_context_get_state(context_);
    return s == PA_CONTEXT_READY || s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
  }

  // Runs the loop until `done` or the deadline.
  bool spin(const std::function<bool()>& done) {
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0) {
        return false;
      }
    }
    return true;
  }

  bool await(pa_operation* op) {
    if (!op) return false;
    const bool done = spin([&] {
      return pa_operation_get_state(op) != PA_OPERATION_RUNNING || pa_context_get_state(context_) != PA_CONTEXT_READY;
    });
    const bool completed = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!completed) pa_operation_cancel(op);
    pa_operation_unref(op);
    return completed;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  Clock::time_point deadline_{};
};

AudioFacts audio_facts() { return PulseQuery().run(); }

bool has_extension(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_query_extension(c, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(xcb_query_extension_reply(c, cookie, nullptr),
                                                                           &std::free);
  return reply && reply->present;
}

}  // namespace

bool microphone_permission_granted() { return audio_facts().has_input; }

bool audio_capture_permission_granted() { return audio_facts().output_monitor; }

bool accessibility_permission_granted() {
  // Without a display there is nothing to ask; xcb would otherwise report a connection error.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr), &xcb_disconnect);
  if (!c || xcb_connection_has_error(c.get())) return false;
  if (!has_extension(c.get(), "XTEST") || !has_extension(c.get(), "XInputExtension")) return false;
  auto cookie = xcb_input_xi_query_version(c.get(), 2, 0);
  std::unique_ptr<xcb_input_xi_query_version_reply_t, decltype(&std::free)> version(
      xcb_input_xi_query_version_reply(c.get(), cookie, nullptr), &std::free);
  return version && version->major_version >= 2;
}

bool request_accessibility_permission() { return accessibility_permission_granted(); }

void open_accessibility_settings() { open_with_desktop(kAccessibilityPane); }

void open_with_desktop(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  // Nobody waits for the opener, but it must not stay behind as a zombie.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace dk::permissions
