#include "libs/tracing-config/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
DK_LOG_TARGET("dorrinkale::listener");

using dk::log::Level;


class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { dk::log::uninstall_for_testing(); }
  void install(const char* env, const char* no_color = nullptr) {
    dk::log::install_for_testing(dk::log::build_filter(env), dk::log::colour_from_env(no_color),
                                 [this](std::string_view l) { lines.emplace_back(l); });
  }
  std::vector<std::string> lines;
};

struct FilterCase {
  const char* env;  // nullptr: unset
  Level level;
  const char* target;
  bool passes;
};

TEST_F(LogTest, FilterMatrix) {
  const FilterCase cases[] = {
      {nullptr, Level::Info, "dorrinkale::listener", true},
      {nullptr, Level::Warn, "dorrinkale::misc", true},
      {nullptr, Level::Debug, "dorrinkale::listener", false},
      {nullptr, Level::Warn, "libav::mp3", false},
      {nullptr, Level::Error, "libav::wav", true},
      {"debug", Level::Debug, "dorrinkale::listener", true},
      {"debug", Level::Trace, "dorrinkale::listener", false},
      {"debug", Level::Info, "libav::core", false},
      {"debug", Level::Error, "libav::pcm", true},
      {"libav::mp3=trace", Level::Debug, "libav::mp3", false},
      {"warn,dorrinkale::listener=trace", Level::Trace, "dorrinkale::listener::task", true},
      {"warn,dorrinkale::listener=trace", Level::Info, "dorrinkale::listenerx", false},
      {"warn,dorrinkale::listener=trace", Level::Info, "dorrinkale::misc", false},
      {"dorrinkale", Level::Trace, "dorrinkale::misc", true},
      {"off", Level::Error, "dorrinkale::misc", false},
      // Not a filter as a whole: counts as unset.
      {"debug,=nonsense", Level::Debug, "dorrinkale::listener", false},
      {"debug,=nonsense", Level::Info, "dorrinkale::listener", true},
      {"a=b=c", Level::Info, "dorrinkale::listener", true},
      {"verbose!", Level::Warn, "dorrinkale::listener", true},
      {"", Level::Info, "dorrinkale::listener", false},
  };
  for (const auto& c : cases) {
    auto f = dk::log::build_filter(c.env);
    EXPECT_EQ(f.enabled(c.level, c.target), c.passes)
        << "env=" << (c.env ? c.env : "<unset>") << " level=" << dk::log::level_name(c.level)
        << " target=" << c.target;
  }
}

TEST_F(LogTest, ColourFollowsNoColor) {
  struct {
    const char* no_color;
    bool colour;
  } cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"yes", false}};
  for (const auto& c : cases) {
    lines.clear();
    install(nullptr, c.no_color);
    DK_INFO("hello {}", 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('\x1b') != std::string::npos, c.colour) << (c.no_color ? c.no_color : "<unset>");
  }
}

TEST_F(LogTest, RecordLayout) {
  install(nullptr, "1");
  {
    dk::log::Span span("start_session");
    DK_LOG_F(Level::Info, (std::vector<dk::log::Field>{{"id", "\"abc\""}}), "[listener] started");
  }
  DK_WARN("after");
  ASSERT_EQ(lines.size(), 2u);
  // timestamp, level, spans, target, file:line, message, fields
  EXPECT_TRUE(lines[0].find(" INFO start_session: dorrinkale::listener: libs/tracing-config/tests/log_test.cpp:")
              != std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": [listener] started id=\"abc\"")) << lines[0];
  EXPECT_EQ(lines[1].find("start_session"), std::string::npos);
  EXPECT_TRUE(lines[1].find(" WARN dorrinkale::listener:") != std::string::npos) << lines[1];
}

TEST_F(LogTest, RecordsBeforeInstallAreDropped) {
  DK_INFO("Dorrinkale starting...");
  EXPECT_FALSE(dk::log::enabled(Level::Error, "dorrinkale"));
  install(nullptr);
  EXPECT_TRUE(lines.empty());
}

TEST_F(LogTest, InitOnceIsIdempotent) {
  install("trace");
  dk::log::init_once();  // already installed: keeps the test logger
  DK_TRACE("kept");
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
