#include "plugins/permissions/permission_helpers.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "libs/audio/pulse.hpp"

extern char** environ;

namespace dk::permissions {
namespace {

bool has_extension(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_query_extension(c, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(xcb_query_extension_reply(c, cookie, nullptr),
                                                                           &std::free);
  return reply && reply->present;
}

}  // namespace

bool microphone_permission_granted() {
  auto connection = audio::pulse::Connection::shared();
  if (!connection) return false;
  auto sources = connection.value()->sources();
  return sources && std::any_of(sources.value().begin(), sources.value().end(),
                                [](const audio::pulse::SourceFacts& s) { return !s.is_monitor; });
}

bool audio_capture_permission_granted() {
  auto connection = audio::pulse::Connection::shared();
  if (!connection) return false;
  auto defaults = connection.value()->defaults();
  if (!defaults || defaults.value().sink.empty()) return false;
  auto sink = connection.value()->sink(defaults.value().sink);
  return sink && !sink.value().monitor.empty();
}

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
