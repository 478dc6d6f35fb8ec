#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "libs/audio/speaker.hpp"
#include "libs/audio/wake.hpp"

namespace dk::audio {
namespace {

// One step of the hand-off: the producer queued samples, or a poll found nothing and armed the
// waker of one of two tasks; then the tasks that were rung by that step.
struct WakeStep {
  enum { Notify, Arm } op;
  int task;  // the task whose waker an Arm stores
  std::vector<int> rung;
};

TEST(WakeState, AtMostOneWakePerPendingPoll) {
  const struct {
    const char* name;
    std::vector<WakeStep> steps;
  } cases[] = {
      {"one wake for two deliveries between polls",
       {{WakeStep::Arm, 1, {}}, {WakeStep::Notify, 0, {1}}, {WakeStep::Notify, 0, {}}}},
      {"each empty poll earns its own wake",
       {{WakeStep::Arm, 1, {}}, {WakeStep::Notify, 0, {1}}, {WakeStep::Arm, 1, {}}, {WakeStep::Notify, 0, {1}}}},
      {"deliveries before the first poll wake nobody", {{WakeStep::Notify, 0, {}}, {WakeStep::Notify, 0, {}}}},
      {"a delivery before the poll does not use up the next wake",
       {{WakeStep::Notify, 0, {}}, {WakeStep::Arm, 1, {}}, {WakeStep::Notify, 0, {1}}}},
      {"a later poll replaces the stored waker",
       {{WakeStep::Arm, 1, {}}, {WakeStep::Arm, 2, {}}, {WakeStep::Notify, 0, {2}}}},
  };
  for (const auto& c : cases) {
    WakeState wake;
    runtime::Notifier tasks[3];
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      if (step.op == WakeStep::Notify)
        wake.notify();
      else
        wake.arm(tasks[step.task].waker());
      std::vector<int> rung;
      for (int t = 1; t <= 2; ++t)
        if (tasks[t].take()) rung.push_back(t);
      EXPECT_EQ(rung, step.rung) << c.name << ", step " << i;
    }
  }
}

TEST(SpeakerRate, ConvertsLikeASaturatingCast) {
  const struct {
    double in;
    std::uint32_t out;
  } cases[] = {
      {44100.0, 44100},
      {48000.0, 48000},
      {44099.999, 44099},
      {0.5, 0},
      {-1.0, 0},
      {-1e30, 0},
      {std::nan(""), 0},
      {4294967295.0, 4294967295u},
      {4294967295.7, 4294967295u},
      {1e20, 4294967295u},
      {std::numeric_limits<double>::infinity(), 4294967295u},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_to_hz(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dk::audio
