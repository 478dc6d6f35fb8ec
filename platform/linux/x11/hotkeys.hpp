// Global hot keys: passive key grabs on the root window over xcb, so a key combination reaches this
// client whichever window has the focus, and no other client while it is held.
//
// A combination is grabbed once for each state of Caps Lock and Num Lock, so it fires whether the
// locks are on or off. Holding a key does not repeat it: auto-repeat is made detectable, and a press
// is reported once until its release. Another client that grabbed the same combination first keeps
// it: the grab fails.
//
// Thread safety: `grab` and `ungrab` may be called from any thread. The callback runs on the
// grabber's own thread; it must not call back into the grabber.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/linux/x11/connection.hpp"
#include "platform/linux/x11/key_tap.hpp"

namespace dk::x11 {

// The modifiers of a combination, as toolkits name them; the grabber finds their X modifier bits.
enum HotkeyModifier : unsigned { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

enum class GrabError {
  Taken,        // another client holds the combination
  NoKey,        // no key of the keyboard gives the keysym
  Unreachable,  // the connection to the X server is gone
};

class HotkeyGrabber {
 public:
  using Callback = std::function<void(std::uint32_t id, bool pressed)>;

  // Connects to `display` (null: DISPLAY) and starts listening. The error says why not.
  static std::expected<std::unique_ptr<HotkeyGrabber>, std::string> create(const char* display, Callback callback);
  // Releases every grab.
  ~HotkeyGrabber();
  HotkeyGrabber(const HotkeyGrabber&) = delete;
  HotkeyGrabber& operator=(const HotkeyGrabber&) = delete;

  // Grabs `modifiers` (HotkeyModifier bits) with the key of `keysym` and reports it as `id`.
  std::expected<void, GrabError> grab(std::uint32_t id, unsigned modifiers, xcb_keysym_t keysym);
  void ungrab(std::uint32_t id);
  bool healthy() const { return conn_.healthy(); }

 private:
  struct Grab {
    std::uint8_t keycode;
    std::uint16_t mask;  // X modifier bits, without the locks
  };
  HotkeyGrabber() = default;
  void read_modifiers();
  void run();
  void ungrab_locked(const Grab& grab);

  Connection conn_;
  Callback callback_;
  std::mutex mutex_;  // everything below
  KeyboardMapping mapping_;
  std::uint16_t alt_ = XCB_MOD_MASK_1, super_ = XCB_MOD_MASK_4, num_lock_ = XCB_MOD_MASK_2;
  std::map<std::uint32_t, Grab> grabs_;
  std::set<std::uint32_t> pressed_;
  Waker stop_;
  std::thread thread_;
};

}  // namespace dk::x11
