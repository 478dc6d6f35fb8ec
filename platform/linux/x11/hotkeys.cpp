#include "platform/linux/x11/hotkeys.hpp"

#include <poll.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/linux/x11/xcb_xkb.hpp"

namespace dk::x11 {

namespace {

constexpr xcb_keysym_t kNumLock = 0xff7f, kAltL = 0xffe9, kAltR = 0xffea, kMetaL = 0xffe7, kMetaR = 0xffe8,
                       kSuperL = 0xffeb, kSuperR = 0xffec;
constexpr std::uint8_t kBadAccess = 10;

// The keycode giving `keysym` unshifted, else in any of its slots.
std::optional<std::uint8_t> keycode_for(const KeyboardMapping& mapping, xcb_keysym_t keysym) {
  if (auto plain = mapping.keycode_of(keysym)) return plain;
  for (int k = mapping.min_keycode; k <= mapping.max_keycode && mapping.per_keycode != 0; ++k)
    for (xcb_keysym_t s : mapping.slots(static_cast<std::uint8_t>(k)))
      if (s == keysym) return static_cast<std::uint8_t>(k);
  return std::nullopt;
}

// A held key repeats as presses alone, without releases between them.
void make_repeat_detectable(xcb_connection_t* c) {
  if (auto* ok = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr)) {
    const bool supported = ok->supported;
    std::free(ok);
    if (!supported) return;
    constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    std::free(xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
  }
}

}  // namespace

std::expected<std::unique_ptr<HotkeyGrabber>, std::string> HotkeyGrabber::create(const char* display,
                                                                                  Callback callback) {
  std::unique_ptr<HotkeyGrabber> grabber(new HotkeyGrabber);
  auto conn = Connection::open(display);
  if (!conn) return std::unexpected(conn.error());
  grabber->conn_ = std::move(*conn);
  grabber->callback_ = std::move(callback);
  if (!grabber->stop_.valid()) return std::unexpected(std::string("no event descriptor could be made"));
  auto mapping = KeyboardMapping::fetch(grabber->conn_.get());
  if (!mapping) return std::unexpected(std::string("the keyboard mapping could not be read"));
  grabber->mapping_ = std::move(*mapping);
  grabber->read_modifiers();
  make_repeat_detectable(grabber->conn_.get());
  grabber->thread_ = std::thread([g = grabber.get()] { g->run(); });
  return grabber;
}

HotkeyGrabber::~HotkeyGrabber() {
  stop_.wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  for (const auto& [id, grab] : grabs_) ungrab_locked(grab);
  conn_.sync();
}

// Which X modifier bits Alt, Super and Num Lock are on (Mod1, Mod4 and Mod2 on most keyboards).
void HotkeyGrabber::read_modifiers() {
  xcb_connection_t* c = conn_.get();
  auto* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  if (!reply) return;
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply);
  const int per = reply->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    const auto bit = static_cast<std::uint16_t>(1u << modifier);
    for (int i = 0; i < per; ++i) {
      for (xcb_keysym_t s : mapping_.slots(keycodes[modifier * per + i])) {
        if (s == kNumLock) num_lock_ = bit;
        if (s == kAltL || s == kAltR || s == kMetaL || s == kMetaR) alt_ = bit;
        if (s == kSuperL || s == kSuperR) super_ = bit;
      }
    }
  }
  std::free(reply);
}

std::expected<void, GrabError> HotkeyGrabber::grab(std::uint32_t id, unsigned modifiers, xcb_keysym_t keysym) {
  std::lock_guard lock(mutex_);
  if (!conn_.healthy()) return std::unexpected(GrabError::Unreachable);
  const auto keycode = keycode_for(mapping_, keysym);
  if (!keycode) return std::unexpected(GrabError::NoKey);
  Grab grab{*keycode, 0};
  if (modifiers & kShift) grab.mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kControl) grab.mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kAlt) grab.mask |= alt_;
  if (modifiers & kSuper) grab.mask |= super_;
  xcb_connection_t* c = conn_.get();
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t locks : {std::uint16_t(0), std::uint16_t(XCB_MOD_MASK_LOCK), num_lock_,
                              std::uint16_t(XCB_MOD_MASK_LOCK | num_lock_)}) {
    cookies.push_back(xcb_grab_key_checked(c, 1, conn_.root(), grab.mask | locks, grab.keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  std::optional<GrabError> failed;
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      failed = error->error_code == kBadAccess ? GrabError::Taken : GrabError::Unreachable;
      std::free(error);
    }
  }
  if (!failed && !conn_.healthy()) failed = GrabError::Unreachable;
  if (failed) {
    // Ungrabbing touches only this client's grabs: the other client keeps its own.
    ungrab_locked(grab);
    return std::unexpected(*failed);
  }
  if (auto old = grabs_.find(id); old != grabs_.end()) ungrab_locked(old->second);
  grabs_[id] = grab;
  return {};
}

void HotkeyGrabber::ungrab(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = grabs_.find(id);
  if (it == grabs_.end()) return;
  ungrab_locked(it->second);
  grabs_.erase(it);
  pressed_.erase(id);
  conn_.sync();
}

void HotkeyGrabber::ungrab_locked(const Grab& grab) {
  xcb_connection_t* c = conn_.get();
  for (std::uint16_t locks : {std::uint16_t(0), std::uint16_t(XCB_MOD_MASK_LOCK), num_lock_,
                              std::uint16_t(XCB_MOD_MASK_LOCK | num_lock_)})
    xcb_ungrab_key(c, grab.keycode, conn_.root(), grab.mask | locks);
  xcb_flush(c);
}

void HotkeyGrabber::run() {
  xcb_connection_t* c = conn_.get();
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const std::uint8_t type = event->response_type & 0x7F;
      std::optional<std::pair<std::uint32_t, bool>> report;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        const bool press = type == XCB_KEY_PRESS;
        std::lock_guard lock(mutex_);
        // Pointer buttons and the locks do not tell combinations apart.
        const auto state = static_cast<std::uint16_t>(key->state & 0xFF & ~(XCB_MOD_MASK_LOCK | num_lock_));
        for (const auto& [id, grab] : grabs_) {
          if (grab.keycode != key->detail) continue;
          // A release counts whatever the modifiers are by then; a held key's repeats do not count.
          if (press && grab.mask == state && pressed_.insert(id).second) report.emplace(id, true);
          if (!press && pressed_.erase(id)) report.emplace(id, false);
          if (report) break;
        }
      } else if (type == XCB_MAPPING_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (notify->request != XCB_MAPPING_POINTER) {
          std::lock_guard lock(mutex_);
          if (auto mapping = KeyboardMapping::fetch(c)) mapping_ = std::move(*mapping);
          read_modifiers();
        }
      }
      std::free(event);
      if (report) callback_(report->first, report->second);
    }
    if (!conn_.healthy()) return;
    fds[0].revents = fds[1].revents = 0;
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
  }
}

}  // namespace dk::x11
