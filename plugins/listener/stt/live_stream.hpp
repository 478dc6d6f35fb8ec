// The asynchronous-stream interface the recognition task polls, shared by both live streams.
#pragma once

#include <functional>
#include <vector>

#include "plugins/listener/types.hpp"
#include "runtime/notifier.hpp"

namespace dk::listener {

// One poll's answer: nothing yet (wait for the sample channel), the recogniser was fed and has
// nothing to report yet (poll again at once), one non-empty batch, or the end.
struct StreamPoll {
  enum class Kind { Pending, Fed, Batch, End };
  Kind kind = Kind::Pending;
  std::vector<RecordingSegment> batch;

  static StreamPoll pending() { return {}; }
  static StreamPoll fed() { return {Kind::Fed, {}}; }
  static StreamPoll end() { return {Kind::End, {}}; }
  static StreamPoll of(std::vector<RecordingSegment> batch) { return {Kind::Batch, std::move(batch)}; }
};

// A live recognition stream over the session's sample channel.
//
// Thread safety: polled by one task at a time; a poll runs the recogniser on the calling thread and
// may hold it for the length of a decode. After `End` every further poll answers `End`.
class LiveStream {
 public:
  virtual ~LiveStream() = default;
  // Runs until it can answer (see the kinds above). `Pending` only when the channel has nothing ready.
  virtual StreamPoll poll() = 0;
  // Rings `n` when samples arrive or the channel ends, so a pending poller knows when to poll again.
  virtual void attach(const runtime::Notifier& n) = 0;
  // `abandon(is_final)` is asked before and during each decode, possibly from the engine's own
  // threads; true cuts that decode short (it yields nothing). Streams whose engine cannot be
  // interrupted ignore it.
  virtual void set_abort(std::function<bool(bool is_final)> /*abandon*/) {}
};

}  // namespace dk::listener
