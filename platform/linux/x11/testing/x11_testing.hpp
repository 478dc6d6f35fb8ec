// Test support: a private Xvfb, a focused window that reads back what is typed into it, and key
// injection through XTest. Everything here talks only to the display it was given.
#pragma once

#include "platform/linux/x11/connection.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace dk::x11::testing {

// An Xvfb server on a display number of its own (Xvfb picks a free one with -displayfd).
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // ":N", or empty when Xvfb could not be started.
  const std::string& display() const { return display_; }
  explicit operator bool() const { return !display_.empty(); }
  // Ends the server now and waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A mapped window holding the input focus that collects, as UTF-8, the text of the key presses it
// receives. Keys are translated the way toolkits do it: with an XKB keymap fetched again whenever
// the server announces a map change, and the state the server reports.
class TextWindow {
 public:
  explicit TextWindow(const std::string& display);
  ~TextWindow();
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;
  bool ready() const { return ready_; }
  // Waits until at least `code_points` characters arrived (or the timeout passed) and returns all
  // text received so far.
  std::string wait_for(std::size_t code_points, std::chrono::milliseconds timeout);
  std::string text() const;
  // Takes the input focus back (another program's window may have taken it); false when the
  // window could not get it within a few seconds.
  bool focus();

 private:
  void run();
  Connection conn_;
  std::uint32_t window_ = 0;
  int stop_fd_ = -1;
  bool ready_ = false;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  std::size_t count_ = 0;
};

// Presses and releases keys through XTest, by keysym.
class KeyInjector {
 public:
  explicit KeyInjector(const std::string& display);
  explicit operator bool() const { return static_cast<bool>(conn_); }
  // The keycode of a keysym; a spare keycode is given the keysym when the map lacks it.
  std::uint8_t keycode(xcb_keysym_t keysym);
  void press(xcb_keysym_t keysym);
  void release(xcb_keysym_t keysym);
  void tap(xcb_keysym_t keysym) {
    press(keysym);
    release(keysym);
  }
  // Sets or clears the Caps Lock lock directly (no key event).
  void set_caps_lock(bool on);
  bool caps_lock();
  const Connection& connection() const { return conn_; }

 private:
  Connection conn_;
};

// UTF-8 of code points.
std::string encode_utf8(std::u32string_view text);

// Keycodes the server currently holds down.
std::vector<std::uint8_t> held_keycodes(const Connection& conn);

// Polls `done` until it holds or the deadline passes.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace dk::x11::testing
