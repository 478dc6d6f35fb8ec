// dk_x11_probe: the far side of a desktop test on the display in $DISPLAY. It holds a focused window
// that reads back what is typed into it, and presses keys through XTest; a test script drives it
// one command per line on standard input and reads one answer per line. Times are milliseconds of
// the monotonic clock, so a script can compare a key release with the arrival of the first character.
//
//   ready                          once the window is mapped and focused
//   focus                        → ok            (takes the input focus back; "error no focus" if it cannot)
//   press KEYSYM / release KEYSYM → at T         (KEYSYM in hex, e.g. 1008ff2b for XF86WakeUp)
//   wait N TIMEOUT_MS            → text T COUNT JSON   (T: when the Nth character had arrived)
//   text                         → text T COUNT JSON   (what arrived so far)
//   keys                         → keys N        (how many keys the server holds down now)
//   quit
#include "platform/linux/x11/testing/x11_testing.hpp"
#include "platform/linux/x11/text_typer.hpp"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <set>
#include <string>
#include <thread>

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void answer_text(const std::string& text) {
  std::cout << "text " << now_ms() << ' ' << dk::x11::decode_utf8(text).size() << ' ' << json_string(text)
            << std::endl;
}

// Keys the server holds down, from the core keymap bit field.
int keys_down(const char* display) {
  xcb_connection_t* c = xcb_connect(display, nullptr);
  int down = -1;
  if (!xcb_connection_has_error(c)) {
    if (auto* map = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
      down = 0;
      for (std::uint8_t byte : map->keys) down += __builtin_popcount(byte);
      std::free(map);
    }
  }
  xcb_disconnect(c);
  return down;
}

}  // namespace

int main() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::cerr << "dk_x11_probe: DISPLAY is not set\n";
    return 2;
  }
  dk::x11::testing::TextWindow window(display);
  dk::x11::testing::KeyInjector keys(display);
  if (!window.ready() || !keys) {
    std::cerr << "dk_x11_probe: no window or no XTest on " << display << '\n';
    return 1;
  }
  if (!window.focus()) {
    std::cerr << "dk_x11_probe: the window never got the input focus\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::set<xcb_keysym_t> mapped;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "focus") {
      std::cout << (window.focus() ? "ok" : "error no focus") << std::endl;
    } else if (cmd == "press" || cmd == "release") {
      std::string hex;
      in >> hex;
      const auto keysym = static_cast<xcb_keysym_t>(std::stoul(hex, nullptr, 16));
      // A keysym the map lacks gets a spare keycode first; listeners need a moment to re-read the
      // map, or they would see the press of a key that has no symbol yet.
      if (keys.keycode(keysym) != 0 && !mapped.count(keysym)) {
        mapped.insert(keysym);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      if (cmd == "press")
        keys.press(keysym);
      else
        keys.release(keysym);
      std::cout << "at " << now_ms() << std::endl;
    } else if (cmd == "wait") {
      std::size_t count = 0;
      long timeout = 0;
      in >> count >> timeout;
      answer_text(window.wait_for(count, std::chrono::milliseconds(timeout)));
    } else if (cmd == "text") {
      answer_text(window.text());
    } else if (cmd == "keys") {
      std::cout << "keys " << keys_down(display) << std::endl;
    } else if (cmd == "quit") {
      break;
    } else {
      std::cout << "error unknown command" << std::endl;
    }
  }
  return 0;
}
