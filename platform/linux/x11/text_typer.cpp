#include "platform/linux/x11/text_typer.hpp"

#include "libs/tracing-config/log.hpp"
#include "platform/linux/x11/connection.hpp"

#include "platform/linux/x11/xcb_xkb.hpp"
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

DK_LOG_TARGET("dorrinkale::x11");

namespace dk::x11 {

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    for (; j < text.size() && j <= i + extra; ++j) {
      const auto b = static_cast<unsigned char>(text[j]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    const bool complete = j == i + 1 + extra;
    if (!complete || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      i = complete ? j : std::max(j, i + 1);
      continue;
    }
    out.push_back(cp);
    i = j;
  }
  return out;
}

xcb_keysym_t keysym_for(char32_t ch) {
  if (ch == U'\t') return 0xFF09;  // Tab
  // Latin-1 keysyms are the code points themselves; everything else has a Unicode keysym.
  if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  return 0x01000000u | static_cast<xcb_keysym_t>(ch);
}

namespace {

std::mutex& typing_turn() {
  static auto* m = new std::mutex;
  return *m;
}

// The keys that type a text: keys of the map that already carry a character on their unmodified
// level (usable while no modifier is in effect), and spare keycodes that carry characters for the
// duration of one call.
class SpareKeys {
 public:
  SpareKeys(const Connection& conn, const KeyboardMapping& mapping, bool use_existing_keys,
            const TypeOptions& options)
      : conn_(conn),
        per_keycode_(mapping.per_keycode),
        settle_(options.settle),
        settle_per_change_(options.settle_per_change) {
    for (std::uint8_t k : mapping.unused_keycodes()) {
      auto s = mapping.slots(k);
      keys_.push_back({k, 0, false, std::vector<xcb_keysym_t>(s.begin(), s.end())});
    }
    for (int k = mapping.max_keycode; use_existing_keys && k >= mapping.min_keycode; --k) {
      const xcb_keysym_t sym = mapping.slots(static_cast<std::uint8_t>(k))[0];
      if (sym != 0) existing_[sym] = static_cast<std::uint8_t>(k);
    }
  }
  ~SpareKeys() { restore(); }
  SpareKeys(const SpareKeys&) = delete;
  SpareKeys& operator=(const SpareKeys&) = delete;

  // Chooses keycodes for text[from..] and gives spare ones their characters; returns the end of the
  // part that keycodes now carry (`from` when there is no spare keycode), or nullopt when the server
  // refused a change.
  std::optional<std::size_t> prepare(const std::vector<xcb_keysym_t>& text, std::size_t from,
                                     std::vector<std::uint8_t>& keycode_of_char);
  // Presses and releases the keycodes of text[from..to).
  void type(const std::vector<std::uint8_t>& keycode_of_char, std::size_t from, std::size_t to);
  bool restore();

 private:
  struct Key {
    std::uint8_t keycode;
    xcb_keysym_t carries;  // 0: its original empty slots
    bool typed;            // typed with since clients last had time to read it
    std::vector<xcb_keysym_t> original;
  };
  void settle();

  const Connection& conn_;
  std::uint8_t per_keycode_;
  std::chrono::milliseconds settle_;
  std::chrono::milliseconds settle_per_change_;
  int changes_since_settle_ = 0;
  std::vector<Key> keys_;
  std::unordered_map<xcb_keysym_t, std::uint8_t> existing_;
  bool restored_ = false;
};

// Where `sym` is typed next from `from` on, looking a bounded way ahead so that planning stays cheap
// for long texts; text.size() when not within reach.
std::size_t next_use(const std::vector<xcb_keysym_t>& text, std::size_t from, xcb_keysym_t sym) {
  constexpr std::size_t kLookahead = 1024;
  const auto first = text.begin() + static_cast<std::ptrdiff_t>(from);
  const auto last = text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), from + kLookahead));
  const auto at = std::find(first, last, sym);
  return at == last ? text.size() : static_cast<std::size_t>(at - text.begin());
}

void SpareKeys::settle() {
  conn_.sync();
  std::this_thread::sleep_for(settle_ + settle_per_change_ * changes_since_settle_);
  changes_since_settle_ = 0;
  for (Key& key : keys_) key.typed = false;
}

std::optional<std::size_t> SpareKeys::prepare(const std::vector<xcb_keysym_t>& text, std::size_t from,
                                              std::vector<std::uint8_t>& keycode_of_char) {
  std::unordered_map<xcb_keysym_t, std::size_t> in_batch;  // keysym -> index into keys_
  std::vector<bool> claimed(keys_.size(), false);
  std::vector<std::pair<std::size_t, xcb_keysym_t>> changes;
  std::size_t end = from;
  for (; end < text.size(); ++end) {
    const xcb_keysym_t sym = text[end];
    if (in_batch.contains(sym) || existing_.contains(sym)) continue;
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < keys_.size() && !pick; ++i) {
      if (!claimed[i] && keys_[i].carries == sym) pick = i;
    }
    if (!pick) {
      // Prefer a keycode that carries nothing yet, then the one whose character is needed again
      // last, so that keycodes change characters (and clients need time to catch up) least often.
      std::size_t best_next = 0;
      for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (claimed[i]) continue;
        const std::size_t next = keys_[i].carries == 0 ? text.size() + 1 : next_use(text, end, keys_[i].carries);
        if (!pick || next > best_next) pick = i, best_next = next;
      }
      if (!pick) break;
      changes.emplace_back(*pick, sym);
    }
    claimed[*pick] = true;
    in_batch.emplace(sym, *pick);
  }
  const bool must_settle = std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
    return keys_[change.first].typed;
  });
  if (must_settle) settle();
  std::vector<xcb_void_cookie_t> cookies;
  for (const auto& [index, sym] : changes) {
    std::vector<xcb_keysym_t> slots(per_keycode_, 0);
    // Both levels of the first group, so that Shift does not change the character.
    for (std::size_t s = 0; s < slots.size() && s < 2; ++s) slots[s] = sym;
    cookies.push_back(xcb_change_keyboard_mapping_checked(conn_.get(), 1, keys_[index].keycode,
                                                          per_keycode_, slots.data()));
    keys_[index].carries = sym;
    ++changes_since_settle_;
  }
  bool ok = true;
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(conn_.get(), cookie)) {
      std::free(error);
      ok = false;
    }
  }
  if (!ok || !conn_.healthy()) return std::nullopt;
  for (std::size_t i = from; i < end; ++i) {
    auto direct = existing_.find(text[i]);
    keycode_of_char[i] = direct != existing_.end() ? direct->second : keys_[in_batch.at(text[i])].keycode;
  }
  return end;
}

void SpareKeys::type(const std::vector<std::uint8_t>& keycode_of_char, std::size_t from, std::size_t to) {
  xcb_connection_t* c = conn_.get();
  for (std::size_t i = from; i < to; ++i) {
    const std::uint8_t k = keycode_of_char[i];
    xcb_test_fake_input(c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (Key& key : keys_) {
      if (key.keycode == k) key.typed = true;
    }
  }
  xcb_flush(c);
}

bool SpareKeys::restore() {
  if (restored_) return true;
  restored_ = true;
  if (!conn_.healthy()) return false;
  const bool any_changed =
      std::any_of(keys_.begin(), keys_.end(), [](const Key& key) { return key.carries != 0; });
  if (!any_changed) return true;
  settle();
  std::vector<xcb_void_cookie_t> cookies;
  for (Key& key : keys_) {
    if (key.carries == 0) continue;
    cookies.push_back(xcb_change_keyboard_mapping_checked(conn_.get(), 1, key.keycode, per_keycode_,
                                                          key.original.data()));
    key.carries = 0;
  }
  bool ok = true;
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(conn_.get(), cookie)) {
      std::free(error);
      ok = false;
    }
  }
  if (!ok) DK_WARN("[x11] the keyboard map could not be fully restored after typing");
  return ok && conn_.healthy();
}

// Switches a locked Caps Lock off for its lifetime, and reads the rest of the keyboard state.
class CapsLockPause {
 public:
  explicit CapsLockPause(const Connection& conn) : conn_(conn) {
    xcb_connection_t* c = conn.get();
    xcb_xkb_use_extension_reply_t* use =
        xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
    const bool supported = use && use->supported;
    std::free(use);
    if (!supported) return;
    xcb_xkb_get_state_reply_t* state =
        xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    if (!state) return;
    paused_ = (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
    // Num Lock (Mod2) changes only the keypad, which never types text here.
    plain_ = (state->mods & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)) == 0 && state->group == 0;
    std::free(state);
    if (paused_) set_lock(false);
  }
  ~CapsLockPause() {
    if (paused_ && conn_.healthy()) set_lock(true);
  }
  CapsLockPause(const CapsLockPause&) = delete;
  CapsLockPause& operator=(const CapsLockPause&) = delete;
  // No modifier in effect and the first group active: a key types its unmodified character.
  bool plain() const { return plain_; }

 private:
  void set_lock(bool on) {
    xcb_xkb_latch_lock_state(conn_.get(), XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK,
                             on ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0);
    conn_.sync();
  }
  const Connection& conn_;
  bool paused_ = false;
  bool plain_ = false;
};

}  // namespace

TypeResult type_text(std::string_view utf8, const TypeOptions& options) {
  std::lock_guard turn(typing_turn());
  auto opened = Connection::open(options.display);
  if (!opened) {
    DK_DEBUG("[x11] typing: no X server: {}", opened.error());
    return TypeResult::NoServer;
  }
  Connection conn = std::move(*opened);
  if (!conn.has_extension(&xcb_test_id)) {
    DK_DEBUG("[x11] typing: the X server has no XTEST extension");
    return TypeResult::NoServer;
  }
  const std::u32string chars = decode_utf8(utf8);
  if (chars.empty()) return TypeResult::Typed;
  std::vector<xcb_keysym_t> syms(chars.size());
  std::transform(chars.begin(), chars.end(), syms.begin(), keysym_for);

  auto mapping = KeyboardMapping::fetch(conn.get());
  if (!mapping || mapping->per_keycode == 0) return TypeResult::Failed;
  // Declared before the spare keys, so Caps Lock comes back after the map.
  CapsLockPause caps(conn);
  SpareKeys spares(conn, *mapping, caps.plain(), options);
  std::vector<std::uint8_t> keycodes(syms.size(), 0);
  std::size_t done = 0;
  while (done < syms.size()) {
    auto end = spares.prepare(syms, done, keycodes);
    if (!end) {
      DK_WARN("[x11] typing: the X server refused a keyboard map change");
      return TypeResult::Failed;
    }
    if (*end == done) {
      DK_WARN("[x11] typing: the keyboard map has no unused keycode to type with");
      return TypeResult::Failed;
    }
    spares.type(keycodes, done, *end);
    done = *end;
  }
  if (!spares.restore() || !conn.sync()) return TypeResult::Failed;
  DK_TRACE("[x11] typed {} characters", chars.size());
  return TypeResult::Typed;
}

}  // namespace dk::x11
