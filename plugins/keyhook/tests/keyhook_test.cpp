#include "plugins/keyhook/keyhook.hpp"

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "libs/tracing-config/log.hpp"
#include "platform/linux/x11/testing/x11_testing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace dk::keyhook {

void PrintTo(const KeyEventPayload& p, std::ostream* os) { *os << framework::OJson(p).dump(); }

namespace {

using namespace std::chrono_literals;
using x11::testing::KeyInjector;
using x11::testing::wait_until;
using x11::testing::Xvfb;

// Keysyms.
constexpr std::uint32_t kControlL = 0xFFE3, kControlR = 0xFFE4, kShiftL = 0xFFE1, kShiftR = 0xFFE2,
                        kAltL = 0xFFE9, kAltGr = 0xFE03, kSuperL = 0xFFEB, kSuperR = 0xFFEC,
                        kCapsLock = 0xFFE5, kF1 = 0xFFBE, kF5 = 0xFFC2, kF11 = 0xFFC8, kF12 = 0xFFC9,
                        kCalculator = 0x1008FF1D, kFn = 0x100811D0;

class Collector {
 public:
  Emitter emitter() {
    return [this](const KeyEventPayload& p) {
      std::lock_guard lock(mu_);
      events_.push_back(p);
    };
  }
  std::vector<KeyEventPayload> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::size_t size() { return events().size(); }
  // Waits for `n` events after the ones the hook's start produced.
  bool wait_for(std::size_t n) { return wait_until([&] { return size() >= skip + n; }); }
  // The events after the ones the hook's start produced.
  std::vector<KeyEventPayload> since_start() {
    auto all = events();
    return {all.begin() + static_cast<std::ptrdiff_t>(skip), all.end()};
  }
  std::size_t skip = 0;

 private:
  std::mutex mu_;
  std::vector<KeyEventPayload> events_;
};

KeyEventPayload ev(const char* name, std::uint32_t code, const char* type) { return {name, code, type}; }

class KeyHook : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_) GTEST_SKIP() << "Xvfb could not be started";
    // The hook reads DISPLAY: it only ever sees this test's own server.
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    keys_ = std::make_unique<KeyInjector>(xvfb_.display());
    ASSERT_TRUE(*keys_);
  }
  void TearDown() override {
    stop_listen();
    EXPECT_TRUE(wait_until([] { return !is_listening(); }));
  }
  // Starts the hook and waits until it demonstrably reports (its connection is made in its thread);
  // the test's own events are those after the release of the marker key F11.
  void start(Collector& c) {
    start_listen(c.emitter());
    ASSERT_TRUE(wait_until([&] {
      keys_->tap(kF12);
      return c.size() >= 1;
    }));
    keys_->tap(kF11);
    const KeyEventPayload marker{"F11", 0x67, "up"};
    ASSERT_TRUE(wait_until([&] {
      auto all = c.events();
      return !all.empty() && all.back() == marker;
    }));
    c.skip = c.size();
  }
  Xvfb xvfb_;
  std::unique_ptr<KeyInjector> keys_;
};

TEST_F(KeyHook, InjectedKeysArriveAsPayloads) {
  Collector c;
  start(c);
  for (auto sym : {kControlL, kControlR, kShiftL, kShiftR, kAltL, kAltGr, kSuperL, kSuperR, kF1, kF12,
                   static_cast<std::uint32_t>('a'), kCalculator}) {
    keys_->tap(sym);
  }
  keys_->tap(kCapsLock);
  // Right Cmd released while Left Cmd stays down.
  keys_->press(kSuperL);
  keys_->tap(kSuperR);
  keys_->release(kSuperL);
  const std::vector<KeyEventPayload> expected = {
      ev("Left Ctrl", 0x3B, "down"),    ev("Left Ctrl", 0x3B, "up"),
      ev("Right Ctrl", 0x3E, "down"),   ev("Right Ctrl", 0x3E, "up"),
      ev("Left Shift", 0x38, "down"),   ev("Left Shift", 0x38, "up"),
      ev("Right Shift", 0x3C, "down"),  ev("Right Shift", 0x3C, "up"),
      ev("Left Option", 0x3A, "down"),  ev("Left Option", 0x3A, "up"),
      ev("Right Option", 0x3D, "down"), ev("Right Option", 0x3D, "up"),
      ev("Left Cmd", 0x37, "down"),     ev("Left Cmd", 0x37, "up"),
      ev("Right Cmd", 0x36, "down"),    ev("Right Cmd", 0x36, "up"),
      ev("F1", 0x7A, "down"),           ev("F1", 0x7A, "up"),
      ev("F12", 0x6F, "down"),          ev("F12", 0x6F, "up"),
      ev("Other", 0x00, "down"),        ev("Other", 0x00, "up"),
      ev("Other", 0xFFFF, "down"),      ev("Other", 0xFFFF, "up"),
      ev("Other", 0x39, "flags_changed"),
      ev("Left Cmd", 0x37, "down"),     ev("Right Cmd", 0x36, "down"),
      ev("Right Cmd", 0x36, "up"),      ev("Left Cmd", 0x37, "up"),
  };
  ASSERT_TRUE(c.wait_for(expected.size()));
  EXPECT_EQ(c.since_start(), expected);
}

// Fn alternates on the state last reported, whatever the key really does: a release while the hook
// is stopped is not counted, so after the restart the reports are the opposite of the real key.
TEST_F(KeyHook, FnAlternatesOnTheReportedStateAcrossStops) {
  Collector c;
  start(c);
  keys_->press(kFn);
  ASSERT_TRUE(c.wait_for(1));
  stop_listen();
  keys_->release(kFn);
  ASSERT_TRUE(wait_until([] { return !is_listening(); }));
  Collector d;
  start(d);
  keys_->tap(kFn);
  ASSERT_TRUE(d.wait_for(2));
  EXPECT_EQ(c.since_start(), std::vector{ev("Fn", 0x3F, "down")});
  EXPECT_EQ(d.since_start(), (std::vector{ev("Fn", 0x3F, "up"), ev("Fn", 0x3F, "down")}));
}

TEST_F(KeyHook, StopEndsReportingAtOnceAndAStartAfterItWorks) {
  Collector c;
  start(c);
  stop_listen();
  const std::size_t before = c.size();
  keys_->tap('b');
  EXPECT_FALSE(wait_until([&] { return c.size() > before; }, 300ms));
  // Started again at once, while the old thread may still be ending.
  Collector d;
  start(d);
  keys_->tap('c');
  ASSERT_TRUE(d.wait_for(2));
  EXPECT_EQ(d.since_start(), (std::vector{ev("Other", 0x08, "down"), ev("Other", 0x08, "up")}));
  EXPECT_EQ(c.size(), before);
}

TEST_F(KeyHook, StopRightAfterStartIsNeverLost) {
  for (int i = 0; i < 20; ++i) {
    Collector c;
    start_listen(c.emitter());
    stop_listen();
    ASSERT_TRUE(wait_until([] { return !is_listening(); })) << "round " << i;
  }
}

TEST_F(KeyHook, SecondStartKeepsTheFirstHook) {
  Collector first, second;
  start(first);
  start_listen(second.emitter());
  keys_->tap(kF5);
  ASSERT_TRUE(first.wait_for(2));
  wait_until([] { return false; }, 100ms);
  EXPECT_EQ(first.since_start(), (std::vector{ev("F5", 0x60, "down"), ev("F5", 0x60, "up")}));
  EXPECT_EQ(second.size(), 0u);
}

TEST_F(KeyHook, LostServerEndsTheHookAndARestartListensAgain) {
  Collector c;
  start(c);
  keys_.reset();
  xvfb_.stop();
  ASSERT_TRUE(wait_until([] { return !is_listening(); }));
  Xvfb next;
  ASSERT_TRUE(next);
  setenv("DISPLAY", next.display().c_str(), 1);
  keys_ = std::make_unique<KeyInjector>(next.display());
  Collector d;
  start(d);
  keys_->tap(kF1);
  ASSERT_TRUE(d.wait_for(2));
  EXPECT_EQ(d.since_start(), (std::vector{ev("F1", 0x7A, "down"), ev("F1", 0x7A, "up")}));
}

TEST_F(KeyHook, NoKeyIsEverNamedInTheLog) {
  for (const char* level : {"debug", "trace"}) {
    std::mutex mu;
    std::vector<std::string> lines;
    log::Filter filter;
    ASSERT_TRUE(log::Filter::parse(level, filter));
    log::install_for_testing(filter, false, [&](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
    Collector c;
    start(c);
    keys_->tap(kControlR);
    keys_->tap(kF5);
    keys_->tap('p');
    ASSERT_TRUE(c.wait_for(6));
    stop_listen();
    ASSERT_TRUE(wait_until([] { return !is_listening(); }));
    log::uninstall_for_testing();
    bool modifiers = false, counted = false;
    for (const auto& line : lines) {
      SCOPED_TRACE(line);
      for (const char* named : {"Right Ctrl", "F5", "F11", "F12", "Other", "keycode", "rawCode", "KeyEventPayload"})
        EXPECT_EQ(line.find(named), std::string::npos) << level;
      modifiers = modifiers || line.find("[keyhook] modifier flags 0x") != std::string::npos;
      counted = counted || line.find("[keyhook] key hook stopped after ") != std::string::npos;
    }
    EXPECT_EQ(modifiers, std::string(level) == "trace");
    EXPECT_TRUE(counted) << level;
  }
}

TEST(KeyHookWithoutServer, WritesTheFailureLineAndStopsListening) {
  unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  Collector c;
  start_listen(c.emitter());
  ASSERT_TRUE(wait_until([] { return !is_listening(); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kTapFailedLine) + "\n");
  stop_listen();  // nothing to stop: does nothing
  EXPECT_FALSE(is_listening());
}

TEST_F(KeyHook, PluginCommandsAndEvent) {
  static const framework::CommandAuthority authority = [] {
    auto a = framework::CommandAuthority::builtin();
    a.allowed_commands["plugin:keyhook|is_listening"] = a.allowed_commands["plugin:keyhook|start_listen"];
    return a;
  }();
  auto app = framework::AppBuilder().authority(authority).plugin(init()).build();
  std::mutex mu;
  std::vector<std::string> payloads;
  app->listen("plugin:keyhook:key-event-payload", [&](const framework::Event& e) {
    std::lock_guard lock(mu);
    payloads.push_back(e.payload);
  });
  auto count = [&] {
    std::lock_guard lock(mu);
    return payloads.size();
  };
  using framework::InvokeRequest;
  auto started = app->invoke_sync(InvokeRequest::of("plugin:keyhook|start_listen"));
  ASSERT_TRUE(started.is_ok());
  EXPECT_TRUE(started.json().is_null());
  EXPECT_EQ(app->invoke_sync(InvokeRequest::of("plugin:keyhook|is_listening")).json(), true);
  ASSERT_TRUE(wait_until([&] {
    keys_->tap(kF5);
    return count() >= 3;
  }));
  {
    // The first tap may straddle the moment the hook began listening: look for a whole one.
    std::lock_guard lock(mu);
    EXPECT_NE(std::find(payloads.begin(), payloads.end(), R"({"keycode":"F5","rawCode":96,"eventType":"down"})"),
              payloads.end());
  }
  EXPECT_TRUE(app->invoke_sync(InvokeRequest::of("plugin:keyhook|stop_listen")).json().is_null());
  ASSERT_TRUE(wait_until([&] {
    return app->invoke_sync(InvokeRequest::of("plugin:keyhook|is_listening")).json() == false;
  }));
  const framework::OJson description = make_bindings_builder();
  std::vector<std::string> names;
  for (const auto& command : description["commands"]) names.push_back(command["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"start_listen", "stop_listen", "is_listening"}));
  EXPECT_EQ(description["commands"][0]["doc"].dump(), R"([" 启动键盘监听"])");
  EXPECT_EQ(description["commands"][1]["doc"].dump(), R"([" 停止键盘监听"])");
  EXPECT_EQ(description["commands"][2]["doc"].dump(), R"([" 检查是否正在监听"])");
  EXPECT_EQ(description["types"].dump(),
            R"([{"name":"KeyEventPayload","doc":[" 键盘事件负载"],"fields":[{"name":"keycode","type":"string"},)"
            R"({"name":"rawCode","type":"number"},{"name":"eventType","type":"string"}]}])");
  EXPECT_EQ(description["events"][0]["payload"], "KeyEventPayload");
}

}  // namespace
}  // namespace dk::keyhook
