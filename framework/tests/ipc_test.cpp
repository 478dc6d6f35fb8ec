#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <sstream>
#include <thread>

#include "framework/app.hpp"
#include "framework/channel.hpp"
#include "framework/headless.hpp"
#include "framework/headless.window.hpp"
#include "framework/testing/sample_plugin.hpp"
#include "framework/window_host.hpp"

using namespace dk::framework;
using namespace std::chrono_literals;

namespace {

// Records every page callback.
class RecordingHost : public WindowHost {
 public:
  struct Call {
    std::string label;
    std::uint32_t id;
    OJson payload;
    CallbackKind kind;
  };
  void run_callback(const std::string& label, std::uint32_t id, const OJson& payload, CallbackKind kind) override {
    std::lock_guard lock(mutex);
    calls.push_back({label, id, payload, kind});
    changed.notify_all();
  }
  bool has_window(const std::string& label) const override { return label == "main" || label == "indicator"; }
  // Waits (bounded) until `n` calls arrived.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return calls.size() >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
};

struct Built {
  std::shared_ptr<App> app;
  RecordingHost* host;
};

Built build(std::vector<Plugin> plugins = {}) {
  auto host = std::make_unique<RecordingHost>();
  auto* raw = host.get();
  AppBuilder b;
  b.host(std::move(host));
  for (auto& p : plugins) b.plugin(std::move(p));
  return {b.build(), raw};
}

Reply call(App& app, const std::string& cmd, Json args, const std::string& window = "main") {
  return app.invoke_sync(InvokeRequest::of(cmd, std::move(args), window));
}

}  // namespace

TEST(Ipc, SamplePluginAnswersAndUngrantedIsRefused) {
  auto [app, host] = build({dk::framework::testing::sample_plugin()});
  auto pong = call(*app, "plugin:helloworld|ping", Json{{"extra", 1}});
  ASSERT_TRUE(pong.is_ok());
  EXPECT_EQ(pong.json(), "pong");
  auto refused = call(*app, "plugin:helloworld|other", Json::object());
  ASSERT_FALSE(refused.is_ok());
  EXPECT_EQ(refused.error_text(), "Command plugin:helloworld|other not allowed by ACL");
}

TEST(Events, PageEmitReachesTheOtherPageAndNativeListeners) {
  auto [app, host] = build();
  std::vector<Event> native;
  std::mutex m;
  app->listen("recording:stop", [&](const Event& e) {
    std::lock_guard lock(m);
    native.push_back(e);
  });
  auto id = call(*app, "plugin:event|listen", Json{{"event", "recording:stop"}, {"target", {{"kind", "Any"}}}, {"handler", 41}},
                 "indicator");
  ASSERT_TRUE(id.is_ok());
  ASSERT_TRUE(call(*app, "plugin:event|emit", Json{{"event", "recording:stop"}, {"payload", {{"why", "button"}}}}).is_ok());
  ASSERT_EQ(host->calls.size(), 1u);
  EXPECT_EQ(host->calls[0].label, "indicator");
  EXPECT_EQ(host->calls[0].id, 41u);
  EXPECT_EQ(host->calls[0].kind, CallbackKind::Event);
  EXPECT_EQ(host->calls[0].payload.dump(),
            R"({"event":"recording:stop","id":)" + id.json().dump() + R"(,"payload":{"why":"button"}})");
  ASSERT_EQ(native.size(), 1u);
  EXPECT_EQ(native[0].payload, R"({"why":"button"})");

  // Unlistened pages hear nothing more; native listeners still do.
  ASSERT_TRUE(call(*app, "plugin:event|unlisten", Json{{"event", "recording:stop"}, {"eventId", id.json()}}, "indicator")
                  .is_ok());
  app->emit("recording:stop", nullptr);
  EXPECT_EQ(host->calls.size(), 1u);
  EXPECT_EQ(native.size(), 2u);
  EXPECT_EQ(native[1].payload, "null");
}

TEST(Events, EmitToReachesOnlyMatchingTargets) {
  auto [app, host] = build();
  auto listen = [&](const std::string& page, Json target, int handler) {
    ASSERT_TRUE(call(*app, "plugin:event|listen", Json{{"event", "navigate"}, {"target", target}, {"handler", handler}}, page)
                    .is_ok());
  };
  listen("main", {{"kind", "WebviewWindow"}, {"label", "main"}}, 1);
  listen("indicator", {{"kind", "WebviewWindow"}, {"label", "indicator"}}, 2);
  listen("indicator", {{"kind", "Any"}}, 3);
  app->emit_to("main", "navigate", {{"path", "/app/new"}});
  std::vector<std::uint32_t> got;
  for (const auto& c : host->calls) got.push_back(c.id);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 3}));
  // From a page, with the label form of the target.
  host->calls.clear();
  ASSERT_TRUE(call(*app, "plugin:event|emit_to",
                   Json{{"target", {{"kind", "AnyLabel"}, {"label", "indicator"}}}, {"event", "navigate"}}, "main")
                  .is_ok());
  got.clear();
  for (const auto& c : host->calls) got.push_back(c.id);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{2, 3}));

  auto bad = call(*app, "plugin:event|emit", Json{{"event", "bad name!"}});
  ASSERT_FALSE(bad.is_ok());
  EXPECT_EQ(bad.error_text(), "only alphanumeric, '-', '/', ':', '_' permitted for event names");
  auto no_kind = call(*app, "plugin:event|listen", Json{{"event", "x"}, {"target", Json::object()}, {"handler", 1}});
  ASSERT_FALSE(no_kind.is_ok());
  EXPECT_EQ(no_kind.error_text(), "invalid args `target` for command `listen`: missing field `kind`");
  // A reloaded page loses its listeners.
  app->forget_page("indicator");
  host->calls.clear();
  app->emit("navigate", nullptr);
  ASSERT_EQ(host->calls.size(), 1u);
  EXPECT_EQ(host->calls[0].label, "main");
}

TEST(Channels, StreamedMessagesArriveInOrderThenEnd) {
  // "plugin:misc|download_file" is granted; a stand-in streams 200 messages from a worker thread.
  Plugin misc("misc");
  misc.cmd("download_file", [](Invocation& inv) -> Reply {
    auto progress = inv.args().channel("onProgress");
    for (int i = 0; i < 200; ++i) progress.send(OJson{{"downloaded", i}});
    return nullptr;
  });
  auto [app, host] = build({std::move(misc)});
  auto r = call(*app, "plugin:misc|download_file", Json{{"onProgress", "__CHANNEL__:77"}});
  ASSERT_TRUE(r.is_ok());
  ASSERT_TRUE(host->wait_for(201));
  std::lock_guard lock(host->mutex);
  ASSERT_EQ(host->calls.size(), 201u);
  for (int i = 0; i < 200; ++i) {
    const auto& c = host->calls[static_cast<std::size_t>(i)];
    EXPECT_EQ(c.kind, CallbackKind::Channel);
    EXPECT_EQ(c.id, 77u);
    EXPECT_EQ(c.payload["index"], i);
    EXPECT_EQ(c.payload["message"]["downloaded"], i);
  }
  EXPECT_EQ(host->calls.back().payload.dump(), R"({"end":true,"index":200})");
}

TEST(Plugins, TypedEventsStateSetupAndExitHooks) {
  std::vector<std::string> order;
  struct Counter {
    int value = 0;
  };
  Plugin a("listener");
  a.event("session-event").setup([&](App& app) {
    order.push_back("listener");
    app.manage<Counter>().value = 5;
  });
  Plugin b("transcriber");
  b.event("transcription-event").setup([&](App&) { order.push_back("transcriber"); });
  auto [app, host] = build({std::move(a), std::move(b)});
  EXPECT_EQ(order, (std::vector<std::string>{"listener", "transcriber"}));
  EXPECT_EQ(app->state<Counter>().value, 5);
  EXPECT_EQ(app->try_state<std::string>(), nullptr);

  std::string seen;
  app->listen("plugin:listener:session-event", [&](const Event& e) { seen = e.payload; });
  app->emit_plugin_event("listener", "session-event", OJson{{"type", "inactive"}});
  EXPECT_EQ(seen, R"({"type":"inactive"})");

  app->on_exit([&] { order.push_back("exit-1"); });
  app->on_exit([&] { order.push_back("exit-2"); });
  app->run_exit_hooks();
  app->run_exit_hooks();
  EXPECT_EQ(order.size(), 4u);
  EXPECT_EQ(order[3], "exit-2");

  // The same typed event name twice, or a plugin twice, stops the build.
  Plugin dup1("p1"), dup2("p1x");
  dup1.event("same");
  EXPECT_THROW(AppBuilder().plugin(Plugin("x").event("e").event("e")).build(), BuildError);
  EXPECT_THROW(AppBuilder().plugin(Plugin("x")).plugin(Plugin("x")).build(), BuildError);
  EXPECT_NO_THROW(AppBuilder().plugin(std::move(dup1)).plugin(std::move(dup2.event("same"))).build());
}

TEST(Dispatch, CommandsRunConcurrentlyOnAtLeastEightWorkers) {
  // Eight calls that each wait for all eight to be running at once.
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  Plugin listener("listener");
  listener.cmd("get_state", [&](Invocation&) -> Reply {
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    bool all = cv.wait_for(lock, 10s, [&] { return inside >= 8; });
    return all ? "together" : "alone";
  });
  auto [app, host] = build({std::move(listener)});
  std::vector<std::thread> callers;
  std::atomic<int> together = 0;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, app = app] {
      auto r = call(*app, "plugin:listener|get_state", Json::object());
      if (r.is_ok() && r.json() == "together") ++together;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(together, 8);
}

TEST(Dispatch, OrderedCommandsRunOneAtATimeInArrivalOrder) {
  // The first call is the slowest: on the free pool the later ones would overtake it.
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> inside = 0, most = 0;
  Plugin store("store");
  store.cmd_ordered("set", [&](Invocation& inv) -> Reply {
    const int n = inv.args().get<int>("n");
    most = std::max(most.load(), ++inside);
    std::this_thread::sleep_for(n == 0 ? 100ms : 5ms);
    {
      std::lock_guard lock(m);
      order.push_back(n);
    }
    --inside;
    return n;
  });
  auto [app, host] = build({std::move(store)});
  std::mutex answers_mutex;
  std::condition_variable answered;
  int answers = 0;
  for (int n = 0; n < 6; ++n) {
    app->invoke(InvokeRequest::of("plugin:store|set", Json{{"n", n}}), [&](Reply) {
      std::lock_guard lock(answers_mutex);
      ++answers;
      answered.notify_all();
    });
  }
  std::unique_lock lock(answers_mutex);
  ASSERT_TRUE(answered.wait_for(lock, 10s, [&] { return answers == 6; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(most, 1);
}

TEST(Dispatch, HandlerFailuresBecomeErrorAnswers) {
  Plugin p("transcriber");
  p.cmd("transcribe", [](Invocation& inv) -> Reply {
     auto id = inv.args().get<std::string>("id");
     if (id == "throw") throw CommandError("model file not exist: x");
     if (id == "std") throw std::runtime_error("boom");
     return Reply::error("plain failure");
   }).cmd("unload_model", [](Invocation&) -> Reply { return Reply::bytes({0, 1, 2}); });
  auto [app, host] = build({std::move(p)});
  EXPECT_EQ(call(*app, "plugin:transcriber|transcribe", Json{{"id", "throw"}}).error_text(), "model file not exist: x");
  EXPECT_EQ(call(*app, "plugin:transcriber|transcribe", Json{{"id", "std"}}).error_text(), "boom");
  EXPECT_EQ(call(*app, "plugin:transcriber|transcribe", Json{{"id", "x"}}).error_text(), "plain failure");
  EXPECT_EQ(call(*app, "plugin:transcriber|transcribe", Json{{"id", 3}}).error_text(),
            "invalid args `id` for command `transcribe`: invalid type: integer `3`, expected a string");
  auto bytes = call(*app, "plugin:transcriber|unload_model", Json::object());
  ASSERT_TRUE(bytes.is_ok() && bytes.is_bytes());
  EXPECT_EQ(bytes.data(), (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(Headless, LineProtocol) {
  std::ostringstream out;
  auto host = std::make_unique<HeadlessHost>(out);
  auto* raw = host.get();
  auto app = AppBuilder().host(std::move(host)).plugin(dk::framework::testing::sample_plugin()).build();
  std::istringstream in(
      R"({"id":1,"window":"indicator","cmd":"plugin:event|listen","args":{"event":"e","target":{"kind":"Any"},"handler":4}})"
      "\n"
      R"({"id":2,"cmd":"plugin:event|emit","args":{"event":"e","payload":[1]}})"
      "\n\n"
      R"({"id":"x","cmd":"plugin:helloworld|ping","args":{}})"
      "\n"
      R"({"cmd":"plugin:helloworld|ping","origin":"https://evil.example"})"
      "\n"
      R"({"id":5,"window":"settings","cmd":"plugin:helloworld|ping"})"
      "\n"
      "[1,2]\n");
  EXPECT_EQ(run_ipc_stdio(*app, *raw, in), 2);
  EXPECT_EQ(out.str(),
            R"({"type":"answer","id":1,"ok":true,"json":1})"
            "\n"
            R"({"type":"event","window":"indicator","handler":4,"event":"e","id":1,"payload":[1]})"
            "\n"
            R"({"type":"answer","id":2,"ok":true,"json":null})"
            "\n"
            R"({"type":"answer","id":"x","ok":true,"json":"pong"})"
            "\n"
            R"({"type":"answer","ok":false,"error":"Command plugin:helloworld|ping not allowed by ACL"})"
            "\n"
            R"({"type":"answer","id":5,"ok":false,"error":"window settings not found"})"
            "\n"
            R"({"type":"answer","ok":false,"error":"an invoke line must be a JSON object"})"
            "\n");
}

TEST(Bridge, DeeplyNestedArgumentsAreRefusedAndTheProgramGoesOn) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string fine = std::string(kMaxDepth - 2, '[') + std::string(kMaxDepth - 2, ']');
  auto emit_args = [](const std::string& payload) { return R"({"event":"e","payload":)" + payload + "}"; };
  auto count_events = [](App& app, std::atomic<int>& heard) {
    app.listen("e", [&heard](const Event&) { ++heard; });
  };

  // The driver's line protocol.
  std::ostringstream out;
  auto headless = std::make_unique<HeadlessHost>(out);
  auto* raw = headless.get();
  auto driven = AppBuilder().host(std::move(headless)).build();
  std::atomic<int> heard{0};
  count_events(*driven, heard);
  std::istringstream in(R"({"id":1,"cmd":"plugin:event|emit","args":)" + emit_args(deep) + "}\n" +
                        R"({"id":2,"cmd":"plugin:event|emit","args":)" + emit_args(fine) + "}\n");
  EXPECT_EQ(run_ipc_stdio(*driven, *raw, in), 1);
  EXPECT_EQ(out.str(), R"({"type":"answer","ok":false,"error":"an invoke line nested deeper than 512 levels"})"
                       "\n"
                       R"({"type":"answer","id":2,"ok":true,"json":null})"
                       "\n");
  EXPECT_EQ(heard, 1);

  // A page's invoke.
  auto host = std::make_unique<AppWindowHost>(std::make_unique<HeadlessPlatform>());
  auto* windows = host.get();
  auto app = AppBuilder().host(std::move(host)).build();
  windows->attach(*app);
  std::atomic<int> page_heard{0};
  count_events(*app, page_heard);
  auto invoke = [&](const std::string& args) {
    WindowManager::IpcCall call;
    call.window = "main";
    call.cmd = "plugin:event|emit";
    call.json_args = args;
    WindowManager::IpcAnswer answer;
    windows->handle_ipc(std::move(call), [&](WindowManager::IpcAnswer a) { answer = std::move(a); });
    return answer;
  };
  const auto refused = invoke(emit_args(deep));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("arguments nested deeper than 512 levels")");
  const auto delivered = invoke(emit_args(fine));
  EXPECT_TRUE(delivered.ok) << delivered.json;
  EXPECT_EQ(page_heard, 1);
}
