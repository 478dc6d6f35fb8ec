#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/tracing-config/log.hpp"
#include "plugins/listener/fsm.hpp"

namespace dk::listener {
namespace {

using K = FsmEvent::Kind;
using S = SessionState;

// Everything the machine did, in one ordered trace: log messages, emitted events, published states,
// stop signals, output stops and clean-ups.
struct Trace {
  std::vector<std::string> lines;
};

struct FakeStop : StopSender {
  explicit FakeStop(Trace& t) : trace(t) {}
  void send() override { trace.lines.push_back("stop signal"); }
  Trace& trace;
};
struct FakeWatch : StatePublisher {
  explicit FakeWatch(Trace& t) : trace(t) {}
  void publish(SessionState s) override { trace.lines.push_back("publish " + debug_repr(s)); }
  Trace& trace;
};
struct FakeOutput : OutputKeepAlive {
  explicit FakeOutput(Trace& t) : trace(t) {}
  void stop() override { trace.lines.push_back("output stopped"); }
  Trace& trace;
};
struct FakeTasks : SessionTasks {
  explicit FakeTasks(int n) : count(n) {}
  int abort_and_join() override { return count; }
  int count;
};

class FsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Filter filter;
    filter.add("", log::Level::Info);
    log::install_for_testing(filter, false, [this](std::string_view line) {
      // keep only the message: what follows "file.cpp:NN: "
      auto at = line.find(".cpp:");
      auto msg = line.find(": ", at);
      trace.lines.emplace_back(line.substr(msg + 2));
    });
  }
  void TearDown() override { log::uninstall_for_testing(); }

  SessionMachine make() {
    SessionMachine::Hooks hooks;
    hooks.setup_resources = [this](Session& s, const std::string& id) -> std::optional<Error> {
      s.session_id = id;
      s.state_tx = std::make_unique<FakeWatch>(trace);
      s.stop_tx = std::make_unique<FakeStop>(trace);
      if (fail_setup) return Error::model_file_not_exist("model filename not defined");
      s.output_keep_alive = std::make_unique<FakeOutput>(trace);
      s.tasks = std::make_unique<FakeTasks>(3);
      return std::nullopt;
    };
    hooks.emit = [this](const SessionEvent& e) -> std::optional<std::string> {
      trace.lines.push_back("event " + to_json(e).dump());
      return std::nullopt;
    };
    hooks.spawn_cleanup = [this](std::unique_ptr<SessionTasks> tasks) {
      trace.lines.push_back("cleanup " + std::to_string(tasks->abort_and_join()));
    };
    return SessionMachine(std::move(hooks));
  }

  Trace trace;
  bool fail_setup = false;
};

TEST_F(FsmTest, FirstEventPerformsTheInitialEntryWithoutEvents) {
  auto m = make();
  EXPECT_EQ(m.state(), S::Inactive);
  EXPECT_TRUE(trace.lines.empty());  // reading the state does not enter
  m.handle(FsmEvent::of(K::Stop));
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"[listener] entering Inactive state", "[listener] state: Inactive"}));
  EXPECT_EQ(m.state(), S::Inactive);
}

TEST_F(FsmTest, NormalSessionLogsAndEventsInOrder) {
  auto m = make();
  m.handle(FsmEvent::start("a", {}));
  m.handle(FsmEvent::of(K::Pause));
  m.handle(FsmEvent::of(K::Resume));
  m.handle(FsmEvent::of(K::Stop));
  m.handle(FsmEvent::of(K::InternalStop));
  const std::vector<std::string> expected = {
      "[listener] entering Inactive state",
      "[listener] state: Inactive",
      "[listener] exiting Inactive state",
      "[listener] entering RunningActive state",
      "[listener] state transition: Inactive -> RunningActive",
      "event {\"type\":\"running_active\"}",
      "publish RunningActive",
      "[listener] state transition: RunningActive -> RunningPaused",
      "event {\"type\":\"running_paused\"}",
      "publish RunningPaused",
      "[listener] entering RunningActive state",
      "[listener] state transition: RunningPaused -> RunningActive",
      "event {\"type\":\"running_active\"}",
      "publish RunningActive",
      "[listener] entering Stopping state",
      "stop signal",
      "[listener] state transition: RunningActive -> Stopping",
      "event {\"type\":\"stopping\"}",
      "publish Stopping",
      "Stopping -> Inactive",
      "[listener] entering Inactive state",
      "output stopped",
      "[listener] state transition: Stopping -> Inactive",
      "event {\"type\":\"inactive\"}",
      "publish Inactive",
      "cleanup 3",
  };
  EXPECT_EQ(trace.lines, expected);
  EXPECT_FALSE(m.session().session_id);
  EXPECT_FALSE(m.session().stop_tx);
  EXPECT_FALSE(m.session().tasks);
}

TEST_F(FsmTest, FailedStartSelfTransitionsThroughInactive) {
  fail_setup = true;
  auto m = make();
  m.handle(FsmEvent::start("a", {}));
  const std::vector<std::string> expected = {
      "[listener] entering Inactive state",
      "[listener] state: Inactive",
      "[listener] failed to start session: ModelFileNotExist(\"model filename not defined\")",
      "[listener] exiting Inactive state",
      "[listener] entering Inactive state",
      "[listener] state transition: Inactive -> Inactive",
      "event {\"type\":\"inactive\"}",
      "publish Inactive",
  };
  EXPECT_EQ(trace.lines, expected);
  EXPECT_EQ(m.state(), S::Inactive);
  EXPECT_FALSE(m.session().session_id);
  EXPECT_FALSE(m.session().stop_tx);
}

// From a state reached by a prefix of events, one more event leads to a state, emitting or not.
TEST_F(FsmTest, TransitionTable) {
  struct Case {
    std::vector<FsmEvent> prefix;
    FsmEvent event;
    S expected;
    bool emits;
  };
  auto start_a = FsmEvent::start("a", {});
  auto start_b = FsmEvent::start("b", {});
  auto start_a_long = FsmEvent::start("ab", {});
  auto ev = [](K k) { return FsmEvent::of(k); };
  const Case cases[] = {
      {{}, ev(K::Pause), S::Inactive, false},
      {{}, ev(K::Resume), S::Inactive, false},
      {{}, ev(K::InternalStop), S::Inactive, false},
      {{start_a}, start_a, S::RunningActive, false},
      {{start_a}, start_b, S::Inactive, true},
      {{start_a}, start_a_long, S::Inactive, true},
      {{start_a}, ev(K::Resume), S::RunningActive, false},
      {{start_a}, ev(K::InternalStop), S::Inactive, true},
      {{start_a, ev(K::Pause)}, start_a, S::RunningPaused, false},
      {{start_a, ev(K::Pause)}, start_b, S::Inactive, true},
      {{start_a, ev(K::Pause)}, ev(K::Pause), S::RunningPaused, false},
      {{start_a, ev(K::Pause)}, ev(K::Stop), S::Stopping, true},
      {{start_a, ev(K::Pause)}, ev(K::InternalStop), S::Inactive, true},
      {{start_a, ev(K::Stop)}, start_a, S::Inactive, true},
      {{start_a, ev(K::Stop)}, ev(K::Stop), S::Inactive, true},
      {{start_a, ev(K::Stop)}, ev(K::Pause), S::Stopping, false},
      {{start_a, ev(K::Stop)}, ev(K::Resume), S::Stopping, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto m = make();
    for (const auto& e : c.prefix) m.handle(e);
    trace.lines.clear();
    m.handle(c.event);
    EXPECT_EQ(m.state(), c.expected) << "case " << n;
    bool emitted = false;
    for (const auto& l : trace.lines) emitted |= l.starts_with("event ");
    EXPECT_EQ(emitted, c.emits) << "case " << n;
    ++n;
  }
}

TEST_F(FsmTest, InternalStopWhileRunningSkipsStoppingAndSendsNoStopSignal) {
  auto m = make();
  m.handle(FsmEvent::start("a", {}));
  trace.lines.clear();
  m.handle(FsmEvent::of(K::InternalStop));
  for (const auto& l : trace.lines) EXPECT_NE(l, "stop signal");
  EXPECT_FALSE(m.session().stop_tx);
  EXPECT_EQ(trace.lines.back(), "cleanup 3");
}

TEST_F(FsmTest, CleanupLogsItsCount) {
  task_cleanup(std::make_unique<FakeTasks>(4));
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"[listener] starting task cleanup",
                                                   "[listener] task cleanup completed, 4 tasks"}));
}

}  // namespace
}  // namespace dk::listener
