// Cost of dispatching an admitted invoke (permission check, argument reading, answer) against a
// direct call of the same handler. Target: dispatch adds less than 20 µs per call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>

#include "framework/app.hpp"
#include "plugins/helloworld/helloworld.hpp"

using namespace dk::framework;
using Clock = std::chrono::steady_clock;

namespace {

// The same work as a small real command: read two arguments, answer a record.
Reply start_session(Invocation& inv) {
  auto id = inv.args().get<std::string>("sessionId");
  auto config = inv.args().get<Json>("config");
  OJson out;
  out["id"] = id;
  out["mic"] = config.value("record_mic", true);
  return out;
}

// The best of five rounds, so that a busy machine disturbs the figures less.
template <class F>
double per_call_us(int n, F&& f) {
  for (int i = 0; i < n / 10; ++i) f();  // warm up
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < n / 5; ++i) f();
    best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / (n / 5));
  }
  return best;
}

void report(const char* what, double direct, double dispatched) {
  std::printf("%-44s direct %8.3f us  dispatched %8.3f us  ratio %7.1fx  added %7.3f us (target < 20 us)\n", what,
              direct, dispatched, dispatched / direct, dispatched - direct);
}

}  // namespace

int main() {
  Plugin listener("listener");
  listener.cmd_inline("get_state", start_session).cmd("start_session", start_session);
  auto app = AppBuilder().plugin(dk::helloworld::init()).plugin(std::move(listener)).build();
  const Json args = Json::parse(R"({"sessionId":"0b7f6c1e-8d1c-4a57-a0c4-5d8a4f1f2e11",
    "config":{"record_mic":true,"record_system":false,"language":"auto","keywords":[],"use_vad":false}})");
  const int n = 200000;

  // Direct: the handler with an invocation made beforehand.
  Invocation pre(*app, "main", "main", "listener", "start_session", Args("start_session", args), nullptr);
  double direct = per_call_us(n, [&] {
    Reply r = start_session(pre);
    if (!r.is_ok()) std::abort();
  });

  // Dispatched on the delivering thread: check, argument reading, handler, answer.
  double inline_dispatch = per_call_us(n, [&] {
    bool ok = false;
    app->invoke(InvokeRequest::of("plugin:listener|get_state", args), [&](Reply r) { ok = r.is_ok(); });
    if (!ok) std::abort();
  });
  report("admitted invoke, answered inline", direct, inline_dispatch);

  // Dispatched to the command pool and waited for, as a page's call is.
  double pooled = per_call_us(n / 10, [&] {
    Reply r = app->invoke_sync(InvokeRequest::of("plugin:listener|start_session", args));
    if (!r.is_ok()) std::abort();
  });
  // The same handler called directly on the pool, waited for the same way: the thread hand-off alone.
  double pool_round_trip = per_call_us(n / 10, [&] {
    std::promise<Reply> done;
    auto answer = done.get_future();
    app->spawn([&] { done.set_value(start_session(pre)); });
    if (!answer.get().is_ok()) std::abort();
  });
  report("admitted invoke, run on the command pool", pool_round_trip, pooled);
  std::printf("  (direct column: the handler called on the same pool and waited for, i.e. the thread hand-off)\n");

  // A refused call never reaches a handler; its cost for comparison.
  double refused = per_call_us(n, [&] {
    app->invoke(InvokeRequest::of("plugin:misc|is_online", args), [](Reply) {});
  });
  std::printf("%-44s %8.3f us\n", "refused invoke (not granted)", refused);

  // The bridge's reading of a page's argument text (depth limit, repeated names noted) against
  // the JSON library's own parse of the same text.
  const std::string text = args.dump();
  double library = per_call_us(n, [&] {
    if (Json::parse(text).size() != 2) std::abort();
  });
  double bridge = per_call_us(n, [&] {
    if (parse_input(text)->value.size() != 2) std::abort();
  });
  std::printf("%-44s library %8.3f us  bridge %8.3f us  ratio %5.2f\n", "argument text parsed", library, bridge,
              bridge / library);
  return 0;
}
