// UTF-8 checking and repair for texts that come from engines, URLs, files and the network, which do
// not check it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dk::text {

namespace detail {

// The UTF-8 sequence starting at `i`: its expected length (`len`, 0 for a byte that starts none)
// and how many of its bytes form a valid prefix (1 to `len`). The second byte's range depends on the
// first, which excludes overlong forms, surrogates and code points above U+10FFFF.
inline size_t valid_prefix(const unsigned char* p, size_t n, size_t i, size_t& len) {
  const unsigned char c = p[i];
  unsigned char lo = 0x80, hi = 0xBF;
  len = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (len == 0) return 1;
  size_t good = 1;
  while (good < len && i + good < n) {
    const unsigned char b = p[i + good];
    const bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++good;
  }
  return good;
}

}  // namespace detail

// `bytes` as valid UTF-8: every maximal invalid sequence becomes U+FFFD (the substitution practice
// of the Unicode standard, as most decoders apply it).
inline std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i]));
      ++i;
      continue;
    }
    size_t len = 0;
    const size_t good = detail::valid_prefix(p, n, i, len);
    if (len != 0 && good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += good;
  }
  return out;
}

// Empty when `bytes` is valid UTF-8; otherwise "invalid utf-8 sequence of N bytes from index I" (N is
// the length of the maximal invalid prefix, 1 to 3) or "incomplete utf-8 byte sequence from index I"
// when the bytes end inside a sequence that could still have been valid.
inline std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    const size_t good = detail::valid_prefix(p, n, i, len);
    if (len != 0 && good == len) {
      i += len;
      continue;
    }
    if (len != 0 && i + good >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    return "invalid utf-8 sequence of " + std::to_string(good) + " bytes from index " + std::to_string(i);
  }
  return std::nullopt;
}

inline bool is_valid_utf8(std::string_view bytes) { return !utf8_error(bytes); }

// Whether `text` (UTF-8) holds nothing but white space in the Unicode sense (the White_Space
// property), so that trimming it would leave it empty. An invalid byte counts as text.
inline bool is_blank(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = 0;
    auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      cp = (c & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      cp = (c & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
      len = 3;
    } else {
      return false;
    }
    const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                       cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!space) return false;
    i += len;
  }
  return true;
}

}  // namespace dk::text
