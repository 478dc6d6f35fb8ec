// A large body from a server on 127.0.0.1 read by a page of the program's WebKitGTK host through the
// pinned plugin-http package (fetch, then the body's reader to its end), against `curl -o /dev/null`
// of the same address, run by the host after each of the page's reads so both see the same load;
// and the time from fetch to the first piece of a small streamed answer against curl's time to
// its first byte. Prints medians: the rate ratio ours / curl (target: at least 0.8) and the first
// piece difference (target: within 2 ms); and, as a reference, the same commands through the
// application's invoke without the page.
// usage: bench_http [megabytes=200] [rounds=3]. Needs a display: run through bench/http/run.sh.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/plugins/http/http.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/tests/contract_page.hpp"
#include "libs/http/testing/http_server.hpp"

extern char** environ;

namespace dk::contract {
const assets::AssetTable& http_bench_assets();
}

namespace {

using namespace dk::framework;
using dk::testing::Connection;
using dk::testing::Request;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// curl's own figures for one run (`-w`), in milliseconds: the whole transfer and the first byte.
OJson run_curl(const std::string& url) {
  int out[2];
  if (::pipe(out) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{time_starttransfer}", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  double total = 0, first = 0;
  if (spawned != 0 || std::sscanf(text.c_str(), "%lf %lf", &total, &first) != 2) return nullptr;
  return OJson{{"total", total * 1000}, {"first", first * 1000}};
}

// fetch, fetch_send and fetch_read_body to the end through App::invoke, as a page's calls arrive.
std::size_t read_natively(App& app, const std::string& url) {
  auto call = [&](const char* command, Json args) {
    return app.invoke_sync(InvokeRequest::of(std::string("plugin:http|") + command, std::move(args)));
  };
  const Reply rid = call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}, {"headers", Json::array()}}}});
  if (!rid.is_ok()) return 0;
  const Reply head = call("fetch_send", {{"rid", rid.json()}});
  if (!head.is_ok()) return 0;
  std::size_t bytes = 0;
  for (;;) {
    const Reply piece = call("fetch_read_body", {{"rid", head.json()["rid"]}});
    if (!piece.is_ok() || piece.data().size() == 1 && piece.data()[0] == 1) return bytes;
    bytes += piece.data().size() - 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!dk::contract::ContractPage::have_display()) {
    std::fprintf(stderr, "no display (run through bench/http/run.sh)\n");
    return 77;
  }
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string body(megabytes << 20, '\0');
  for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i / 4096);

  dk::testing::HttpServer server;
  // The page's own origin reads these too, through the engine's fetch, for the reference figures.
  server.route("/big", [&](const Request&, Connection& c) { c.respond(200, body, {"Access-Control-Allow-Origin: *"}); });
  server.route("/small", [](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
           "Access-Control-Allow-Origin: *\r\n\r\n");
    c.send("d\r\ndata: hello\n\n\r\n");
    c.pause(std::chrono::milliseconds(20));
    c.send("0\r\n\r\n");
  });

  GtkPlatform::Options options;
  options.assets = &dk::contract::http_bench_assets();
  dk::contract::ContractPage page(options);
  page.contract()
      .cmd_inline("server", [&](Invocation&) -> Reply { return server.url(""); })
      .cmd_inline("rounds", [&](Invocation&) -> Reply { return rounds; })
      .cmd("curl", [&](Invocation& inv) -> Reply {
        const OJson figures = run_curl(server.url(inv.args().get<std::string>("path")));
        if (figures.is_null()) return Reply::error("curl failed");
        return figures;
      });
  const Json results = page.run(AppBuilder().plugin(resources::init()).plugin(http::init()), {},
                                std::chrono::seconds(600));
  if (results.is_null() || results.contains("crashed")) {
    std::fprintf(stderr, "the page did not finish: %s\n", results.dump().c_str());
    return 1;
  }
  const double mb = static_cast<double>(results["bytes"].get<std::uint64_t>()) / (1 << 20);
  const double ours_ms = median(results["downloads"].get<std::vector<double>>());
  const double curl_ms = median(results["curlDownloads"].get<std::vector<double>>());
  const double ours_rate = mb / (ours_ms / 1000), curl_rate = mb / (curl_ms / 1000);
  std::printf("%.0f MB through fetch and the body reader, median of %zu: %8.1f ms  %8.1f MB/s\n", mb,
              results["downloads"].size(), ours_ms, ours_rate);
  std::printf("%.0f MB by curl -o /dev/null, median of %zu:             %8.1f ms  %8.1f MB/s\n", mb,
              results["curlDownloads"].size(), curl_ms, curl_rate);
  std::printf("rate ratio ours / curl: %.2fx (target: at least 0.8x)\n", ours_rate / curl_rate);
  const double engine_ms = median(results["engineDownloads"].get<std::vector<double>>());
  std::printf("%.0f MB by the engine's own fetch in the page, median of %zu: %8.1f ms  %8.1f MB/s (%.2fx curl)\n",
              mb, results["engineDownloads"].size(), engine_ms, mb / (engine_ms / 1000),
              (mb / (engine_ms / 1000)) / curl_rate);
  std::printf("pieces the page read: %d (%.0f kB each)\n", results["pieces"].get<int>(),
              mb * 1024 * (rounds + 1) / results["pieces"].get<int>());
  // The same commands through the application's invoke, without the web view: what the plugin itself
  // costs, apart from carrying each piece into the page.
  std::vector<double> native;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (read_natively(page.app(), server.url("/big")) != body.size()) {
      std::fprintf(stderr, "the native read came up short\n");
      return 1;
    }
    native.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double native_ms = median(native);
  std::printf("%.0f MB through the same commands without the page, median of %zu: %8.1f ms  %8.1f MB/s (%.2fx curl)\n",
              mb, native.size(), native_ms, mb / (native_ms / 1000), (mb / (native_ms / 1000)) / curl_rate);
  const double first = median(results["firsts"].get<std::vector<double>>());
  const double curl_first = median(results["curlFirsts"].get<std::vector<double>>());
  std::printf("first piece of a small stream, median of %zu: %.3f ms; curl's first byte: %.3f ms; "
              "difference %+.3f ms (target: within 2 ms)\n",
              results["firsts"].size(), first, curl_first, first - curl_first);
  const double engine_first = median(results["engineFirsts"].get<std::vector<double>>());
  std::printf("first piece by the engine's own fetch, median of %zu: %.3f ms (%+.3f ms against curl)\n",
              results["engineFirsts"].size(), engine_first, engine_first - curl_first);
  return 0;
}
