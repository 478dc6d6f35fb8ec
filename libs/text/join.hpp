// Joining pieces of recognised text (segment by segment) into one text.
#pragma once

#include <string>
#include <string_view>

namespace dk::text {

// Appends `next` to `text`, with one space between them where the seam falls between two words of
// scripts written with spaces: the last code point of `text` and the first of `next` are both
// letters, marks or decimal digits of Latin, Greek, Cyrillic, Armenian, Georgian, Hebrew, Arabic,
// Hangul, Devanagari, Bengali, Gurmukhi, Gujarati, Oriya, Tamil, Telugu, Kannada, Malayalam or
// Sinhala. An ASCII digit counts on either side when the other side is one of those or an ASCII
// digit, so "5" + "apples" and "3" + "4" are spaced while "第3" + "章" is not. Everything else (an
// empty side, white space or punctuation at the seam, Han, kana, Thai and the other scripts written
// without spaces, invalid UTF-8) is joined as it is.
void append_joined(std::string& text, std::string_view next);

}  // namespace dk::text
