// Joining recognised pieces: a space only between words of scripts written with spaces.
#include "libs/text/join.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dk::text {
namespace {

TEST(AppendJoined, Table) {
  struct Case {
    std::string a, b, want;
  };
  for (const Case& c : std::vector<Case>{
           {"hello", "hello", "hello hello"},
           {"first half", "second half", "first half second half"},
           {"你好", "世界", "你好世界"},
           {"こんにちは", "世界", "こんにちは世界"},
           {"hello", "世界", "hello世界"},
           {"世界", "hello", "世界hello"},
           {"end.", "Next", "end.Next"},  // punctuation at the seam: joined as it is
           {"a ", "b", "a b"},
           {"a", " b", "a b"},
           {"Привет", "мир", "Привет мир"},
           {"안녕", "하세요", "안녕 하세요"},
           {"3", "4", "3 4"},
           {"5", "apples", "5 apples"},
           {"第3", "章", "第3章"},
           {"章", "3", "章3"},
           {"", "hello", "hello"},
           {"hello", "", "hello"},
           {"नमस्ते", "दुनिया", "नमस्ते दुनिया"},  // the first ends in a vowel sign, a mark
           {"สวัสดี", "ครับ", "สวัสดีครับ"},     // Thai is written without spaces
           {"abc\xE4\xBD", "def", "abc\xE4\xBD" "def"},  // a broken sequence at the seam
       }) {
    std::string text = c.a;
    append_joined(text, c.b);
    EXPECT_EQ(text, c.want) << c.a << " + " << c.b;
  }
}

}  // namespace
}  // namespace dk::text
