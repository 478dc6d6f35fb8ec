#include <fmt/format.h>

#include "libs/tracing-config/log.hpp"
#include "plugins/listener/session_tasks.hpp"

namespace dk::listener {

DK_LOG_TARGET("dorrinkale::listener");

namespace {

using runtime::RecvStatus;
using runtime::Wake;
using namespace std::chrono_literals;

constexpr auto kDrainTurn = 100ms;
constexpr auto kDrainLimit = 10s;

}  // namespace

// Recognition: the live stream over the sample channel; results to the page; drain after stop.

void stt_task(std::shared_ptr<SessionEnv> env, std::string language, SampleRx samples, SttClient client,
              runtime::mpsc::Sender<DoneMsg> done, StopRx stop) {
  DK_INFO("[listener] task: stt task started, language: {}", language);
  auto created = env->create_live_stream(client, language, std::move(samples));
  if (!created) {
    DK_ERROR("[listener] task: stt stream creation failed: {}", created.error());
    done.try_send(DoneMsg{});
    return;
  }
  auto stream = std::move(created.value());
  auto& clock = env->clock();
  runtime::Notifier notifier(clock);
  stream->attach(notifier);
  stop.attach(notifier);
  const auto start = clock.now();
  std::optional<runtime::TimePoint> stopped_at;
  int32_t batches = 0;
  std::size_t segments = 0;
  for (;;) {
    const auto turn_deadline = clock.now() + kDrainTurn;
    bool next_turn = false;
    bool leave = false;
    while (!next_turn && !leave) {
      auto item = stream->poll();
      if (item.kind == StreamPoll::Kind::Batch) {
        ++batches;
        segments += item.batch.size();
        env->events().emit(SessionEvent::recognition_result(std::move(item.batch)));
        next_turn = true;
      } else if (item.kind == StreamPoll::Kind::End) {
        DK_INFO("[listener] task: stt stream ended normally");
        leave = true;
      } else if (!stopped_at) {
        if (stop.try_recv().status() != RecvStatus::Empty) {
          DK_INFO("[listener] task: stt received stop signal, waiting for stt to process remaining data...");
          stopped_at = clock.now();
          stop.detach(notifier);
          next_turn = true;
        } else if (notifier.wait() == Wake::Stopped) {
          return;
        }
      } else if (clock.now() >= turn_deadline) {
        if (clock.now() - *stopped_at > kDrainLimit) {
          DK_WARN("[listener] task: user stopped for more than 10 seconds, stt still not ended, force exit");
          leave = true;
        } else {
          next_turn = true;
        }
      } else if (notifier.wait_until(turn_deadline) == Wake::Stopped) {
        return;
      }
    }
    if (leave) break;
  }
  auto seconds = std::chrono::duration<float>(clock.now() - start).count();
  DK_INFO("[listener] task: stt task completed, result blocks: {}, words: {}, duration: {:.1f} seconds", batches,
          segments, seconds);
  done.send(DoneMsg{});
}

}  // namespace dk::listener
