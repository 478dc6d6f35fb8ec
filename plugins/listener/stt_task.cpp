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
  auto& clock = env->clock();
  // Rung by the stop signal and never taken: a decode in progress on this thread reads it.
  runtime::Notifier stop_bell(clock);
  stop.attach(stop_bell);
  runtime::Notifier notifier(clock);
  auto stream = std::move(created.value());
  stream->attach(notifier);
  stop.attach(notifier);
  // An abort (the session is gone) cuts every decode short at once, so the model is free for the
  // next session; after the stop a partial is not worth finishing: the final that follows covers it.
  stream->set_abort([abort = runtime::this_task::stop_token(), &stop_bell](bool is_final) {
    return abort.stop_requested() || (!is_final && stop_bell.rung());
  });
  const auto start = clock.now();
  std::optional<runtime::TimePoint> stopped_at;
  int32_t batches = 0;
  std::size_t segments = 0;
  // The stop and the abort are looked at before every poll, whatever the stream has ready. Each turn
  // has a 100 ms timer, restarted by a batch; once a turn has outlasted it after the stop, more than
  // 10 s since the stop ends the drain, however busy the stream still is.
  auto turn_deadline = clock.now() + kDrainTurn;
  bool new_turn = false;
  for (;;) {
    if (runtime::this_task::stop_requested()) return;
    if (!stopped_at && stop.try_recv().status() != RecvStatus::Empty) {
      DK_INFO("[listener] task: stt received stop signal, waiting for stt to process remaining data...");
      stopped_at = clock.now();
      stop.detach(notifier);
      new_turn = true;
    }
    if (stopped_at && clock.now() >= turn_deadline) {
      if (clock.now() - *stopped_at > kDrainLimit) {
        DK_WARN("[listener] task: user stopped for more than 10 seconds, stt still not ended, force exit");
        break;
      }
      new_turn = true;
    }
    if (std::exchange(new_turn, false)) turn_deadline = clock.now() + kDrainTurn;

    auto item = stream->poll();
    if (item.kind == StreamPoll::Kind::Batch) {
      ++batches;
      segments += item.batch.size();
      env->events().emit(SessionEvent::recognition_result(std::move(item.batch)));
      new_turn = true;
    } else if (item.kind == StreamPoll::Kind::End) {
      DK_INFO("[listener] task: stt stream ended normally");
      break;
    } else if (item.kind == StreamPoll::Kind::Pending) {
      const auto wake = stopped_at ? notifier.wait_until(turn_deadline) : notifier.wait();
      if (wake == Wake::Stopped) return;
    }
  }
  auto seconds = std::chrono::duration<float>(clock.now() - start).count();
  DK_INFO("[listener] task: stt task completed, result blocks: {}, words: {}, duration: {:.1f} seconds", batches,
          segments, seconds);
  done.send(DoneMsg{});
}

}  // namespace dk::listener
