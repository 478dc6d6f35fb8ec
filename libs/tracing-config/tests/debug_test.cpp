#include "libs/tracing-config/debug.hpp"

#include <gtest/gtest.h>

namespace demo {
struct Config {
  bool record_mic;
  std::optional<std::string> language;
  std::vector<std::string> keywords;
  float threshold;
};
std::string debug_repr(const Config& c) {
  return dk::debug::Record("Config")
      .field("record_mic", c.record_mic)
      .field("language", c.language)
      .field("keywords", c.keywords)
      .field("threshold", c.threshold)
      .finish();
}
enum class State { Inactive, RunningActive };
std::string debug_repr(State s) { return s == State::Inactive ? "Inactive" : "RunningActive"; }
}  // namespace demo

TEST(DebugForm, Table) {
  using dk::debug::repr;
  EXPECT_EQ(repr(true), "true");
  EXPECT_EQ(repr(-3), "-3");
  EXPECT_EQ(repr(1.0f), "1.0");
  EXPECT_EQ(repr(0.1f), "0.1");
  EXPECT_EQ(repr(1e20), "1e20");
  EXPECT_EQ(repr(std::string("a\"b\\c\n")), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(repr(std::optional<int>{}), "None");
  EXPECT_EQ(repr(std::optional<std::string>{"en"}), "Some(\"en\")");
  EXPECT_EQ(repr(std::vector<int>{1, 2}), "[1, 2]");
  EXPECT_EQ(repr(std::vector<int>{}), "[]");
  EXPECT_EQ(repr(demo::Config{true, std::nullopt, {"a"}, 0.5f}),
            "Config { record_mic: true, language: None, keywords: [\"a\"], threshold: 0.5 }");
  EXPECT_EQ(repr(demo::State::RunningActive), "RunningActive");
  EXPECT_EQ(dk::debug::Record("Empty").finish(), "Empty");
  EXPECT_EQ(dk::debug::Tuple("Other").field(std::string("boom")).finish(), "Other(\"boom\")");
}
