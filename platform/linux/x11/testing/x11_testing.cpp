#include "platform/linux/x11/testing/x11_testing.hpp"

#include "platform/linux/x11/text_typer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include "platform/linux/x11/xcb_xkb.hpp"
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace dk::x11::testing {

Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    // The server must not outlive a test that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
           "640x480x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  pid_ = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') {
      display_ = ":" + number;
      break;
    }
    number += c;
  }
  close(fds[0]);
  if (display_.empty()) stop();
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {

// The XKB events, which share one event code and differ in their second byte.
union XkbEvent {
  struct {
    std::uint8_t response_type;
    std::uint8_t xkb_type;
    std::uint16_t sequence;
    xcb_timestamp_t time;
    std::uint8_t device_id;
  } any;
  xcb_xkb_new_keyboard_notify_event_t new_keyboard;
  xcb_xkb_map_notify_event_t map;
  xcb_xkb_state_notify_event_t state;
};

void append_utf8(std::string& out, const char* text) { out += text; }

}  // namespace

TextWindow::TextWindow(const std::string& display) {
  conn_ = Connection::open(display.c_str()).value_or(Connection());
  if (!conn_) return;
  xcb_connection_t* c = conn_.get();
  std::uint8_t xkb_event_base = 0;
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                   &xkb_event_base, nullptr)) {
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  conn_.sync();
  window_ = window;
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                               XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  const std::uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                  XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                  XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                  XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, map_parts, map_parts, nullptr);
  if (!conn_.sync()) return;
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ready_ = true;
  thread_ = std::thread([this, xkb_event_base] {
    xcb_connection_t* c = conn_.get();
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    auto reload = [&] {
      xkb_state_unref(state);
      xkb_keymap_unref(keymap);
      keymap = xkb_x11_keymap_new_from_device(ctx, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
      state = keymap ? xkb_x11_state_new_from_device(keymap, c, device) : nullptr;
    };
    reload();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        const std::uint8_t type = ev->response_type & 0x7F;
        if (type == XCB_KEY_PRESS && state) {
          auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
          char buf[64] = {};
          xkb_state_key_get_utf8(state, key->detail, buf, sizeof buf);
          std::lock_guard lock(mu_);
          append_utf8(text_, buf);
          count_ = decode_utf8(text_).size();
          cv_.notify_all();
        } else if (type == xkb_event_base) {
          auto* xkb = reinterpret_cast<XkbEvent*>(ev);
          if (xkb->any.xkb_type == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb->any.xkb_type == XCB_XKB_MAP_NOTIFY) {
            reload();
          } else if (xkb->any.xkb_type == XCB_XKB_STATE_NOTIFY && state) {
            xkb_state_update_mask(state, xkb->state.baseMods, xkb->state.latchedMods,
                                  xkb->state.lockedMods, xkb->state.baseGroup, xkb->state.latchedGroup,
                                  xkb->state.lockedGroup);
          }
        }
        std::free(ev);
      }
      if (!conn_.healthy()) break;
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) break;
    }
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(ctx);
  });
}

TextWindow::~TextWindow() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
}

std::string TextWindow::wait_for(std::size_t code_points, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return count_ >= code_points; });
  return text_;
}

bool TextWindow::focus() {
  if (!ready_) return false;
  xcb_connection_t* c = conn_.get();
  // Under a window manager the window becomes focusable only once it has been managed and mapped.
  return wait_until([&] {
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const bool focused = reply && reply->focus == window_;
    std::free(reply);
    return focused;
  }, std::chrono::seconds(5));
}

std::string TextWindow::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

KeyInjector::KeyInjector(const std::string& display)
    : conn_(Connection::open(display.c_str()).value_or(Connection())) {
  if (conn_ && !conn_.has_extension(&xcb_test_id)) conn_ = Connection();
}

std::uint8_t KeyInjector::keycode(xcb_keysym_t keysym) {
  auto mapping = KeyboardMapping::fetch(conn_.get());
  if (!mapping) return 0;
  if (auto k = mapping->keycode_of(keysym)) return *k;
  auto spare = mapping->unused_keycodes();
  if (spare.empty()) return 0;
  std::vector<xcb_keysym_t> slots(mapping->per_keycode, 0);
  slots[0] = keysym;
  xcb_change_keyboard_mapping(conn_.get(), 1, spare.back(), mapping->per_keycode, slots.data());
  conn_.sync();
  return spare.back();
}

void KeyInjector::press(xcb_keysym_t keysym) {
  xcb_test_fake_input(conn_.get(), XCB_KEY_PRESS, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  conn_.sync();
}

void KeyInjector::release(xcb_keysym_t keysym) {
  xcb_test_fake_input(conn_.get(), XCB_KEY_RELEASE, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  conn_.sync();
}

void KeyInjector::set_caps_lock(bool on) {
  xcb_connection_t* c = conn_.get();
  std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
  xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, on ? XCB_MOD_MASK_LOCK : 0, 0,
                           0, 0, 0, 0);
  conn_.sync();
}

bool KeyInjector::caps_lock() {
  xcb_connection_t* c = conn_.get();
  std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
  xcb_xkb_get_state_reply_t* state =
      xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
  const bool on = state && (state->lockedMods & XCB_MOD_MASK_LOCK);
  std::free(state);
  return on;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

std::vector<std::uint8_t> held_keycodes(const Connection& conn) {
  std::vector<std::uint8_t> out;
  xcb_connection_t* c = conn.get();
  if (xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
    for (int k = 0; k < 256; ++k) {
      if (keys->keys[k / 8] & (1u << (k % 8))) out.push_back(static_cast<std::uint8_t>(k));
    }
    std::free(keys);
  }
  return out;
}

}  // namespace dk::x11::testing
