// A connection to an X server over xcb, and the core keyboard mapping read from it.
//
// Thread safety: a Connection is used by one thread at a time. Distinct connections are independent.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dk::x11 {

class Connection {
 public:
  // Connects to `display` (null: the DISPLAY variable). The error says what went wrong.
  static std::expected<Connection, std::string> open(const char* display);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  explicit operator bool() const { return conn_ != nullptr; }
  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }
  // False once the server has gone away or the stream broke.
  bool healthy() const;
  bool has_extension(xcb_extension_t* extension) const;
  // One round trip: every request sent before it has been processed by the server. False when the
  // connection broke.
  bool sync() const;

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
};

// The core keyboard mapping: for each keycode, `per_keycode` keysym slots (group 1 levels 1 and 2,
// group 2 levels 1 and 2, then any further slots).
struct KeyboardMapping {
  std::uint8_t min_keycode = 0;
  std::uint8_t max_keycode = 0;
  std::uint8_t per_keycode = 0;
  std::vector<xcb_keysym_t> keysyms;

  static std::optional<KeyboardMapping> fetch(xcb_connection_t* conn);

  bool contains(std::uint8_t keycode) const {
    return per_keycode != 0 && keycode >= min_keycode && keycode <= max_keycode;
  }
  // The keysym slots of one keycode; empty outside the server's keycode range.
  std::span<const xcb_keysym_t> slots(std::uint8_t keycode) const;
  // The keysym of the unmodified key (first non-empty slot of group 1), or 0 (NoSymbol).
  xcb_keysym_t base_keysym(std::uint8_t keycode) const;
  // Keycodes that carry no keysym at all: free for temporary use.
  std::vector<std::uint8_t> unused_keycodes() const;
  // The first keycode whose group 1 level 1 slot holds `keysym`.
  std::optional<std::uint8_t> keycode_of(xcb_keysym_t keysym) const;

  bool operator==(const KeyboardMapping&) const = default;
};

}  // namespace dk::x11
