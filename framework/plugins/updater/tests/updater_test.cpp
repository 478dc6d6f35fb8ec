// The plugin as the pinned package calls it, against an HTTPS server on 127.0.0.1 whose certificate,
// signing keys and packages are all made by the test.
#include "framework/plugins/updater/updater.hpp"

#include <gtest/gtest.h>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/headless.hpp"
#include "framework/plugins/updater/testing/fixtures.hpp"
#include "framework/plugins/updater/testing/tls_front.hpp"
#include "libs/http/testing/http_server.hpp"
#include "libs/testing/temp_dir.hpp"

extern char** environ;

namespace dk::framework::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a test waits at most for something that must happen: only a fault comes near it, however
// loaded the machine.
constexpr auto kGenerous = 120s;
using dk::testing::HttpServer;
using dk::testing::TempDir;

// Keeps what the pages would receive on each channel.
class Pages : public WindowHost {
 public:
  void run_callback(const std::string&, std::uint32_t id, const OJson& payload, CallbackKind) override {
    std::lock_guard lock(mutex_);
    messages_[id].push_back(payload);
    changed_.notify_all();
  }
  bool has_window(const std::string& label) const override { return label == "main" || label == "indicator"; }
  // Until channel `id` has carried `count` messages.
  bool wait_messages(std::uint32_t id, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGenerous, [&] { return messages_[id].size() >= count; });
  }
  // The messages of channel `id` once it has ended.
  std::vector<OJson> ended(std::uint32_t id) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kGenerous, [&] { return !messages_[id].empty() && messages_[id].back().contains("end"); });
    std::vector<OJson> out;
    for (const auto& m : messages_[id])
      if (m.contains("message")) out.push_back(m["message"]);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::vector<OJson>> messages_;
};

constexpr const char* kEndpoint =
    "/api/updates/latest?target={{target}}&arch={{arch}}&current_version={{current_version}}";

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    installed = dir.path() / "apps" / "Dorrinkale";
    testing::install_program(installed, "1.4.4");
    temp = dir.path() / "base";
    server.route("/api/updates/latest", [this](const dk::testing::Request&, dk::testing::Connection& c) {
      std::lock_guard lock(mutex);
      c.respond(answer_status, answer_body, {"Content-Type: application/json"});
    });
    server.route("/pkg/update.tar.gz", [this](const dk::testing::Request&, dk::testing::Connection& c) {
      std::string bytes;
      {
        std::lock_guard lock(mutex);
        bytes = served_package;
      }
      c.respond(200, bytes, {}, true, {1000, 4000, 1 << 20}, 5ms);
    });
    // An https address that sends the client on to plain http.
    server.route("/pkg/moved.tar.gz", [this](const dk::testing::Request&, dk::testing::Connection& c) {
      c.respond(302, "", {"Location: " + server.url("/pkg/update.tar.gz")});
    });
    context = builtin_context();
    context.plugin_settings["updater"]["endpoints"] = Json::array({front.url(kEndpoint)});
    context.plugin_settings["updater"]["pubkey"] = key.pubkey();
    app = build(certificate.cert.string());
    before = testing::snapshot(dir.path() / "apps");
  }

  std::shared_ptr<App> build(const std::string& ca_file) {
    auto pages = std::make_unique<Pages>();
    this->pages = pages.get();
    return AppBuilder(context)
        .host(std::move(pages))
        .paths(BaseDirs::under(temp, context.identifier))
        .plugin(init({.install_dir = installed, .executable = "dorrinkale", .ca_file = ca_file}))
        .build();
  }

  // The server offers `version` with a package built for it, signed by `signer`.
  void offer(const std::string& version, const testing::SigningKey& signer, std::string url = "") {
    const fs::path package = dir.path() / ("update-" + version + ".tar.gz");
    testing::write_package(package, testing::program_entries(version));
    signature = signer.sign(package);
    std::lock_guard lock(mutex);
    served_package = testing::read_text(package);
    answer_status = 200;
    OJson answer = {{"version", version},
                    {"notes", "What is new in " + version},
                    {"pub_date", "2025-01-02T03:04:05Z"},
                    {"url", url.empty() ? front.url("/pkg/update.tar.gz") : url},
                    {"signature", signature}};
    answer_body = answer.dump();
  }

  Reply call(const std::string& command, Json args, const std::string& window = "main") {
    return app->invoke_sync(InvokeRequest::of("plugin:updater|" + command, std::move(args), window));
  }
  Json check() {
    const Json headers =
        Json::array({Json::array({"x-request-data", "encrypted-device"}), Json::array({"user-agent", "WebKit"})});
    const Reply r = call("check", {{"headers", headers}});
    EXPECT_TRUE(r.is_ok()) << r.error_text();
    return r.is_ok() ? Json::parse(r.json().dump()) : Json("<error>");
  }
  std::size_t package_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target == "/pkg/update.tar.gz";
    return n;
  }
  // The pinned package, run by Node as a page of an app like `app` whose host speaks the line
  // protocol of `--ipc-stdio` over pipes (tests/package_driver.mjs); answers what the page saw.
  Json run_package(const std::string& scenario) {
    int to_node[2], from_node[2];
    if (::pipe2(to_node, O_CLOEXEC) != 0 || ::pipe2(from_node, O_CLOEXEC) != 0) return "<no pipe>";
    const std::string report = (dir.path() / "report.json").string();
    const std::string driver = std::string(DK_SOURCE_DIR) + "/framework/plugins/updater/tests/package_driver.mjs";
    std::vector<std::string> args = {"node", driver, package_path().string(), report, scenario};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, to_node[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, from_node[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "node", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(to_node[0]);
    ::close(from_node[1]);
    {
      __gnu_cxx::stdio_filebuf<char> out_buffer(to_node[1], std::ios::out);
      __gnu_cxx::stdio_filebuf<char> in_buffer(from_node[0], std::ios::in);
      std::ostream out(&out_buffer);
      std::istream in(&in_buffer);
      if (spawned != 0) return "<no node>";
      auto page_app = AppBuilder(context)
                          .host(std::make_unique<HeadlessHost>(out))
                          .paths(BaseDirs::under(temp, context.identifier))
                          .plugin(init({.install_dir = installed, .executable = "dorrinkale",
                                        .ca_file = certificate.cert.string()}))
                          .build();
      run_ipc_stdio(*page_app, static_cast<HeadlessHost&>(page_app->host()), in);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return Json::parse(testing::read_text(report), nullptr, false);
  }
  static fs::path package_path() {
    return fs::path(DK_SOURCE_DIR) / "ui/node_modules/@tauri-apps/plugin-updater/dist-js/index.js";
  }

  // Downloaded files left in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    if (!fs::exists(temp)) return out;
    for (const auto& e : fs::recursive_directory_iterator(temp))
      if (e.path().filename().string().starts_with("dorrinkale-update-")) out.push_back(e.path().string());
    return out;
  }

  TempDir dir;
  testing::TestCertificate certificate = testing::make_certificate(dir.path());
  HttpServer server;
  testing::TlsFront front{server.port(), certificate};
  testing::SigningKey key{dir.path(), "release"};
  fs::path installed, temp;
  AppContext context;
  Pages* pages = nullptr;
  std::shared_ptr<App> app;
  std::map<std::string, std::string> before;
  std::string signature;

  std::mutex mutex;
  int answer_status = 204;
  std::string answer_body;
  std::string served_package;
};

TEST_F(Updater, CheckAnswersNullUnlessStrictlyNewer) {
  EXPECT_EQ(check(), Json(nullptr));  // 204
  ASSERT_FALSE(server.requests().empty());
  const auto request = server.requests().back();
  EXPECT_EQ(request.target, "/api/updates/latest?target=linux&arch=x86_64&current_version=1.4.4");
  EXPECT_EQ(request.headers.at("x-request-data"), "encrypted-device");
  EXPECT_EQ(request.headers.at("user-agent"), "WebKit");
  EXPECT_EQ(request.headers.at("accept"), "application/json");

  offer("1.4.4", key);
  EXPECT_EQ(check(), Json(nullptr));
  offer("1.4.3", key);
  EXPECT_EQ(check(), Json(nullptr));
  offer("1.5.0", key);
  const Json update = check();
  ASSERT_TRUE(update.is_object()) << update;
  EXPECT_TRUE(update["rid"].is_number_unsigned());
  EXPECT_EQ(update["currentVersion"], "1.4.4");
  EXPECT_EQ(update["version"], "1.5.0");
  EXPECT_EQ(update["date"], "2025-01-02T03:04:05Z");
  EXPECT_EQ(update["body"], "What is new in 1.5.0");
  EXPECT_EQ(update["rawJson"]["signature"], signature);

  {
    std::lock_guard lock(mutex);
    answer_status = 500;
  }
  EXPECT_EQ(call("check", Json::object()).error_text(),
            "Could not fetch a valid release JSON from the remote (HTTP 500 Internal Server Error)");
  EXPECT_EQ(call("check", {{"headers", Json::array({Json::array({"x-bad", "a\nb"})})}}).error_text(),
            "invalid HTTP header: x-bad");
  EXPECT_EQ(call("check", {{"headers", Json::array({Json::array({"only-a-name"})})}}).error_text(),
            "invalid args `headers` for command `check`: invalid length 1, expected a tuple of size 2");
}

TEST_F(Updater, DownloadReportsItsEventsInOrderThenInstalls) {
  // The package comes in two pieces, the second once the page has heard of the first: pauses alone
  // let a loaded machine read both at once.
  server.route("/pkg/update.tar.gz", [this](const dk::testing::Request&, dk::testing::Connection& c) {
    std::string bytes;
    {
      std::lock_guard lock(mutex);
      bytes = served_package;
    }
    const std::size_t first = bytes.size() / 2;
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                "\r\nConnection: close\r\n\r\n" + bytes.substr(0, first)))
      return;
    pages->wait_messages(7, 2);  // Started, then the first piece
    c.send(bytes.substr(first));
  });
  offer("1.5.0", key);
  const Json update = check();
  ASSERT_TRUE(update.is_object());
  const Reply r = call("download_and_install", {{"onEvent", "__CHANNEL__:7"}, {"rid", update["rid"]}});
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  EXPECT_TRUE(r.json().is_null());

  const auto events = pages->ended(7);
  ASSERT_GE(events.size(), 4u);  // Started, at least two pieces, Finished
  const std::size_t size = served_package.size();
  EXPECT_EQ(events.front(), OJson({{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(events.back(), OJson({{"event", "Finished"}}));
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress") << events[i];
    received += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, size);

  EXPECT_EQ(testing::read_text(installed / "dorrinkale"), "#!/bin/sh\necho 1.5.0\n");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // The package is fetched without the check's headers.
  for (const auto& req : server.requests()) {
    if (req.target != "/pkg/update.tar.gz") continue;
    EXPECT_EQ(req.headers.count("x-request-data"), 0u);
    EXPECT_EQ(req.headers.at("accept"), "application/octet-stream");
  }
}

TEST_F(Updater, RefusedPackagesLeaveTheInstalledFolderByteIdentical) {
  testing::SigningKey other(dir.path(), "other");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
    bool fetched;
  };
  const std::vector<Case> cases = {
      {"tampered package",
       [&] {
         offer("1.5.0", key);
         std::lock_guard lock(mutex);
         served_package[served_package.size() / 2] ^= 1;
       },
       "Invalid signature", true},
      {"another key", [&] { offer("1.5.0", other); }, "Incompatible key identifiers", false},
      {"changed trusted comment",
       [&] {
         offer("1.5.0", key);
         auto answer = OJson::parse(answer_body);
         answer["signature"] = testing::with_changed_comment(signature);
         answer_body = answer.dump();
       },
       "Invalid signature of the trusted comment", true},
      {"plain http", [&] { offer("1.5.0", key, server.url("/pkg/update.tar.gz")); },
       "The update package must be downloaded over https", false},
      {"redirect to plain http", [&] { offer("1.5.0", key, front.url("/pkg/moved.tar.gz")); },
       "error following redirect for url (" + front.url("/pkg/moved.tar.gz") + ")", false},
      // An old release, validly signed, replayed under a manifest that claims a new version.
      {"old release offered as new",
       [&] {
         offer("1.3.0", key);
         auto answer = OJson::parse(answer_body);
         answer["version"] = "9.9.9";
         answer_body = answer.dump();
       },
       "The update package is version 1.3.0, not the offered version 9.9.9", true},
  };
  for (const Case& c : cases) {
    c.arrange();
    const Json update = check();
    ASSERT_TRUE(update.is_object()) << c.what;
    const std::size_t fetched_before = package_requests();
    const Reply r = call("download_and_install", {{"onEvent", "__CHANNEL__:1"}, {"rid", update["rid"]}});
    EXPECT_EQ(r.is_ok() ? "<ok>" : r.error_text(), c.error) << c.what;
    EXPECT_EQ(package_requests() - fetched_before, c.fetched ? 1u : 0u) << c.what;
    EXPECT_EQ(testing::snapshot(dir.path() / "apps"), before) << c.what;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(Updater, DownloadThenInstallByTheirResourceIds) {
  offer("1.6.0", key);
  const Json update = check();
  ASSERT_TRUE(update.is_object());
  const Reply downloaded = call("download", {{"onEvent", "__CHANNEL__:3"}, {"rid", update["rid"]}});
  ASSERT_TRUE(downloaded.is_ok()) << downloaded.error_text();
  EXPECT_EQ(pages->ended(3).back(), OJson({{"event", "Finished"}}));
  EXPECT_EQ(leftovers().size(), 1u);  // kept for the install
  EXPECT_EQ(testing::snapshot(dir.path() / "apps"), before);

  const Json bytes_rid = Json::parse(downloaded.json().dump());
  // Another page cannot use them.
  EXPECT_EQ(call("install", {{"updateRid", update["rid"]}, {"bytesRid", bytes_rid}}, "indicator").error_text(),
            "bad resource id");
  ASSERT_TRUE(call("install", {{"updateRid", update["rid"]}, {"bytesRid", bytes_rid}}).is_ok());
  EXPECT_EQ(testing::read_text(installed / "dorrinkale"), "#!/bin/sh\necho 1.6.0\n");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(call("install", {{"updateRid", update["rid"]}, {"bytesRid", bytes_rid}}).error_text(), "bad resource id");
  EXPECT_EQ(call("download_and_install", {{"onEvent", "__CHANNEL__:4"}, {"rid", 999}}).error_text(), "bad resource id");
}

TEST_F(Updater, EndpointMustBeHttpsAndTrusted) {
  offer("1.5.0", key);
  context.plugin_settings["updater"]["endpoints"] = Json::array({server.url(kEndpoint)});
  app = build(certificate.cert.string());
  EXPECT_EQ(call("check", Json::object()).error_text(),
            "The configured updater endpoint must use a secure protocol like `https`.");

  // A server whose certificate is not trusted is not asked.
  context.plugin_settings["updater"]["endpoints"] = Json::array({front.url(kEndpoint)});
  const TempDir elsewhere;
  app = build(testing::make_certificate(elsewhere.path()).cert.string());
  const std::string error = call("check", Json::object()).error_text();
  EXPECT_TRUE(error.starts_with("error sending request for url (https://127.0.0.1:")) << error;

  context.plugin_settings["updater"]["endpoints"] = Json::array();
  app = build(certificate.cert.string());
  EXPECT_EQ(call("check", Json::object()).error_text(), "Updater does not have any endpoints set.");
}

TEST_F(Updater, PinnedPackageChecksDownloadsAndInstallsUnchanged) {
  if (!fs::exists(package_path())) GTEST_SKIP() << "the interface's packages are not installed (npm ci in ui/)";
  offer("1.5.0", key);
  Json report = run_package("install");
  ASSERT_TRUE(report.is_object()) << report;
  EXPECT_EQ(report["error"], nullptr);
  EXPECT_EQ(report["update"], Json({{"available", true},
                                    {"currentVersion", "1.4.4"},
                                    {"version", "1.5.0"},
                                    {"date", "2025-01-02T03:04:05Z"},
                                    {"body", "What is new in 1.5.0"},
                                    {"version_in_raw", "1.5.0"}}));
  const auto& events = report["events"];
  ASSERT_GE(events.size(), 3u) << events;
  EXPECT_EQ(events.front(), Json({{"event", "Started"}, {"data", {{"contentLength", served_package.size()}}}}));
  EXPECT_EQ(events[1]["event"], "Progress");
  EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
  EXPECT_EQ(testing::read_text(installed / "dorrinkale"), "#!/bin/sh\necho 1.5.0\n");
  // The package's headers reach the server with the check, in lower case.
  bool checked = false;
  for (const auto& r : server.requests())
    checked = checked || (r.target.starts_with("/api/") && r.headers.count("x-request-data") &&
                          r.headers.at("x-request-data") == "device-data");
  EXPECT_TRUE(checked);

  // download() then install(), by the two resource ids the package keeps.
  offer("1.6.0", key);
  report = run_package("pair");
  EXPECT_EQ(report["error"], nullptr) << report;
  EXPECT_EQ(report["events"].back(), Json({{"event", "Finished"}}));
  EXPECT_EQ(testing::read_text(installed / "dorrinkale"), "#!/bin/sh\necho 1.6.0\n");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Updater, PinnedPackageSeesNoUpdateAndRefusals) {
  if (!fs::exists(package_path())) GTEST_SKIP() << "the interface's packages are not installed (npm ci in ui/)";
  EXPECT_EQ(run_package("install"), Json({{"update", nullptr}, {"events", Json::array()}, {"error", nullptr}}));

  offer("1.5.0", key);
  {
    std::lock_guard lock(mutex);
    served_package.back() ^= 1;
  }
  const Json report = run_package("install");
  EXPECT_EQ(report["error"], "Invalid signature") << report;
  EXPECT_EQ(report["events"].back(), Json({{"event", "Finished"}}));
  EXPECT_EQ(testing::snapshot(dir.path() / "apps"), before);
}

}  // namespace
}  // namespace dk::framework::updater
