// UTF-8 repair and the blank test.
#include "libs/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dk::text {
namespace {

TEST(Utf8Lossy, Table) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"plain ascii", "plain ascii"},
           {"\xE2\x96\x81hi", "\xE2\x96\x81hi"},
           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
           {"\xC0\xAF", r + r},                 // overlong
           {"\xED\xA0\x80", r + r + r},         // surrogate
           {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
           {"\xE4\xBD", r},                     // truncated at the end
           {"a\xE4\xBDz", "a" + r + "z"},
           {"\xE2\x82" "A", r + "A"},         // one replacement for the whole broken sequence
       }) {
    EXPECT_EQ(utf8_lossy(c.in), c.want) << c.in;
  }
}

TEST(Utf8Blank, Table) {
  struct Case {
    std::string text;
    bool blank;
  };
  for (const Case& c : std::vector<Case>{{"", true},
                                         {" \t\n\r\v\f", true},
                                         {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85", true},
                                         {" a ", false},
                                         {"\xE2\x96\x81", false},  // the word-boundary mark is text
                                         {"\xC2\xE0", false},
                                         {"\xFF", false}}) {
    EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
  }
}

}  // namespace
}  // namespace dk::text
