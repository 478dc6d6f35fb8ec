#include "libs/crypto/utf8.hpp"

#include <cstdint>

namespace dk::crypto {

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto invalid = [&](std::size_t start, int len) {
    return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
           std::to_string(start);
  };
  auto incomplete = [&](std::size_t start) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(start);
  };
  auto is_cont = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };

  while (i < n) {
    const std::size_t start = i;
    const std::uint8_t first = s[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    int width = 0;
    if (first >= 0xC2 && first <= 0xDF) width = 2;
    else if (first >= 0xE0 && first <= 0xEF) width = 3;
    else if (first >= 0xF0 && first <= 0xF4) width = 4;
    if (width == 0) return invalid(start, 1);

    if (i + 1 >= n) return incomplete(start);
    const std::uint8_t second = s[i + 1];
    // The second byte's range depends on the first: this excludes overlong forms, surrogates and
    // code points beyond U+10FFFF.
    bool second_ok = false;
    switch (width) {
      case 2: second_ok = is_cont(second); break;
      case 3:
        second_ok = (first == 0xE0)   ? (second >= 0xA0 && second <= 0xBF)
                    : (first == 0xED) ? (second >= 0x80 && second <= 0x9F)
                                      : is_cont(second);
        break;
      case 4:
        second_ok = (first == 0xF0)   ? (second >= 0x90 && second <= 0xBF)
                    : (first == 0xF4) ? (second >= 0x80 && second <= 0x8F)
                                      : is_cont(second);
        break;
    }
    if (!second_ok) return invalid(start, 1);
    for (int k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete(start);
      if (!is_cont(s[i + k])) return invalid(start, k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace dk::crypto
