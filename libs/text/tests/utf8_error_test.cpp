#include "libs/text/utf8.hpp"

#include <gtest/gtest.h>

namespace dk::text {
namespace {

TEST(Utf8, DescribesTheFirstFault) {
  struct Case {
    std::string bytes;
    const char* message;  // null: valid
  };
  const Case cases[] = {
      {"plain, Grüße, 你好, \xf0\x9f\x98\x80", nullptr},
      {"\xc3", "incomplete utf-8 byte sequence from index 0"},
      {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xf5\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    const auto error = utf8_error(c.bytes);
    if (c.message) {
      EXPECT_EQ(error.value_or("<valid>"), c.message);
    } else {
      EXPECT_FALSE(error) << *error;
    }
  }
}

}  // namespace
}  // namespace dk::text
