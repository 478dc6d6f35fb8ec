#include "platform/linux/x11/connection.hpp"

#include <cstdlib>
#include <utility>

namespace dk::x11 {

namespace {

const char* connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "the connection to the X server failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "no display given or the display name is invalid";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    default: return "the X server refused the connection";
  }
}

}  // namespace

std::expected<Connection, std::string> Connection::open(const char* display) {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(display, &screen_number);
  if (int code = xcb_connection_has_error(conn); code != 0) {
    xcb_disconnect(conn);
    return std::unexpected(connection_error_text(code));
  }
  const xcb_setup_t* setup = xcb_get_setup(conn);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(conn);
    return std::unexpected(connection_error_text(XCB_CONN_CLOSED_INVALID_SCREEN));
  }
  Connection out;
  out.conn_ = conn;
  out.root_ = it.data->root;
  return out;
}

Connection::Connection(Connection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), root_(other.root_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (conn_) xcb_disconnect(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
    root_ = other.root_;
  }
  return *this;
}

Connection::~Connection() {
  if (conn_) xcb_disconnect(conn_);
}

bool Connection::healthy() const { return conn_ && xcb_connection_has_error(conn_) == 0; }

bool Connection::has_extension(xcb_extension_t* extension) const {
  if (!healthy()) return false;
  const xcb_query_extension_reply_t* reply = xcb_get_extension_data(conn_, extension);
  return reply && reply->present;
}

bool Connection::sync() const {
  if (!healthy()) return false;
  xcb_get_input_focus_reply_t* reply =
      xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
  std::free(reply);
  return reply != nullptr && healthy();
}

std::optional<KeyboardMapping> KeyboardMapping::fetch(xcb_connection_t* conn) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  KeyboardMapping out;
  out.min_keycode = setup->min_keycode;
  out.max_keycode = setup->max_keycode;
  const auto count = static_cast<std::uint8_t>(out.max_keycode - out.min_keycode + 1);
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, out.min_keycode, count), nullptr);
  if (!reply) return std::nullopt;
  out.per_keycode = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int n = xcb_get_keyboard_mapping_keysyms_length(reply);
  out.keysyms.assign(syms, syms + n);
  std::free(reply);
  if (out.keysyms.size() != static_cast<std::size_t>(count) * out.per_keycode) return std::nullopt;
  return out;
}

std::span<const xcb_keysym_t> KeyboardMapping::slots(std::uint8_t keycode) const {
  if (!contains(keycode)) return {};
  const std::size_t at = static_cast<std::size_t>(keycode - min_keycode) * per_keycode;
  return std::span<const xcb_keysym_t>(keysyms).subspan(at, per_keycode);
}

xcb_keysym_t KeyboardMapping::base_keysym(std::uint8_t keycode) const {
  auto s = slots(keycode);
  if (s.empty()) return 0;
  if (s[0] != 0) return s[0];
  return s.size() > 1 ? s[1] : 0;
}

std::vector<std::uint8_t> KeyboardMapping::unused_keycodes() const {
  std::vector<std::uint8_t> out;
  if (per_keycode == 0) return out;
  for (int k = min_keycode; k <= max_keycode; ++k) {
    bool empty = true;
    for (xcb_keysym_t s : slots(static_cast<std::uint8_t>(k))) empty = empty && s == 0;
    if (empty) out.push_back(static_cast<std::uint8_t>(k));
  }
  return out;
}

std::optional<std::uint8_t> KeyboardMapping::keycode_of(xcb_keysym_t keysym) const {
  for (int k = min_keycode; k <= max_keycode && per_keycode != 0; ++k) {
    if (slots(static_cast<std::uint8_t>(k))[0] == keysym) return static_cast<std::uint8_t>(k);
  }
  return std::nullopt;
}

}  // namespace dk::x11
