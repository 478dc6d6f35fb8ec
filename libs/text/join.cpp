#include "libs/text/join.hpp"

#include <glib.h>

#include <cstdint>
#include <optional>

#include "libs/text/utf8.hpp"

namespace dk::text {
namespace {

// What a code point is at a seam.
enum class Seam { Word, AsciiDigit, Other };

Seam classify(gunichar cp) {
  if (cp >= '0' && cp <= '9') return Seam::AsciiDigit;
  switch (g_unichar_type(cp)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    // Indic words often end in a vowel sign, which is a mark.
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
      break;
    default:
      return Seam::Other;
  }
  switch (g_unichar_get_script(cp)) {
    case G_UNICODE_SCRIPT_LATIN:
    case G_UNICODE_SCRIPT_GREEK:
    case G_UNICODE_SCRIPT_CYRILLIC:
    case G_UNICODE_SCRIPT_ARMENIAN:
    case G_UNICODE_SCRIPT_GEORGIAN:
    case G_UNICODE_SCRIPT_HEBREW:
    case G_UNICODE_SCRIPT_ARABIC:
    case G_UNICODE_SCRIPT_HANGUL:
    case G_UNICODE_SCRIPT_DEVANAGARI:
    case G_UNICODE_SCRIPT_BENGALI:
    case G_UNICODE_SCRIPT_GURMUKHI:
    case G_UNICODE_SCRIPT_GUJARATI:
    case G_UNICODE_SCRIPT_ORIYA:
    case G_UNICODE_SCRIPT_TAMIL:
    case G_UNICODE_SCRIPT_TELUGU:
    case G_UNICODE_SCRIPT_KANNADA:
    case G_UNICODE_SCRIPT_MALAYALAM:
    case G_UNICODE_SCRIPT_SINHALA:
      return Seam::Word;
    default:
      return Seam::Other;
  }
}

// The code point whose UTF-8 form is exactly `bytes`; nothing when `bytes` is not one whole,
// valid sequence.
std::optional<gunichar> decode_one(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (p[0] < 0x80) return bytes.size() == 1 ? std::optional<gunichar>(p[0]) : std::nullopt;
  size_t len = 0;
  if (detail::valid_prefix(p, bytes.size(), 0, len) != len || len != bytes.size()) return std::nullopt;
  gunichar cp = p[0] & (0xFFu >> (len + 1));
  for (size_t i = 1; i < len; ++i) cp = cp << 6 | (p[i] & 0x3Fu);
  return cp;
}

std::optional<gunichar> first_code_point(std::string_view s) {
  size_t len = 1;
  while (len < s.size() && len < 4 && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) ++len;
  return decode_one(s.substr(0, len));
}

std::optional<gunichar> last_code_point(std::string_view s) {
  size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return decode_one(s.substr(start));
}

}  // namespace

void append_joined(std::string& text, std::string_view next) {
  if (!text.empty() && !next.empty()) {
    const auto before = last_code_point(text);
    const auto after = first_code_point(next);
    if (before && after) {
      const Seam a = classify(*before);
      const Seam b = classify(*after);
      if (a != Seam::Other && b != Seam::Other) text += ' ';
    }
  }
  text += next;
}

}  // namespace dk::text
