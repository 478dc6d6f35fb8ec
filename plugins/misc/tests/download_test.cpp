#include "plugins/misc/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "libs/http/testing/http_server.hpp"
#include "libs/tracing-config/log.hpp"
#include "libs/testing/temp_dir.hpp"

namespace dk::misc {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::HttpServer;
using testing::Request;
using testing::TempDir;
namespace fs = std::filesystem;

using Messages = std::vector<DownloadProgress>;

std::string body_of(std::size_t n) {
  std::string body(n, '\0');
  for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

struct Outcome {
  Result<std::string> result;
  Messages messages;
  std::string error() const {
    return result ? "<succeeded>" : result.error().message;
  }
};

// A download into `root` (the application data directory), by default the target's own folder.
Outcome run(std::string_view url, const std::string& target, const Headers& headers = {},
            http::Timeouts timeouts = {}, std::optional<fs::path> root = std::nullopt) {
  Outcome out{std::unexpected(Error{}), {}};
  std::mutex m;
  const fs::path data_dir = root.value_or(fs::path(target).parent_path());
  out.result = download_file(url, target, data_dir, headers, [&](const DownloadProgress& p) {
    std::lock_guard lock(m);
    out.messages.push_back(p);
  }, timeouts);
  return out;
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".temp") names.push_back(entry.path().filename());
  }
  return names;
}

TEST(DownloadProgressTracker, SendsStartChangesAndEnd) {
  ProgressTracker with_length(1000);
  EXPECT_EQ(with_length.start(), (DownloadProgress{0, 1000, 0}));
  EXPECT_EQ(with_length.on_chunk(400), (DownloadProgress{400, 1000, 40}));
  EXPECT_EQ(with_length.on_chunk(400), (DownloadProgress{800, 1000, 80}));
  EXPECT_EQ(with_length.on_chunk(200), (DownloadProgress{1000, 1000, 100}));
  EXPECT_EQ(with_length.finish(), (DownloadProgress{1000, 1000, 100}));

  ProgressTracker small_steps(1000);
  EXPECT_EQ(small_steps.on_chunk(4), (DownloadProgress{4, 1000, 0}));  // first chunk always reported
  EXPECT_EQ(small_steps.on_chunk(0), std::nullopt);
  EXPECT_EQ(small_steps.on_chunk(1), (DownloadProgress{5, 1000, 1}));  // 0.5 % rounds away from zero
  EXPECT_EQ(small_steps.on_chunk(4), std::nullopt);                    // 0.9 % is still 1

  ProgressTracker without_length(0);
  EXPECT_EQ(without_length.start(), (DownloadProgress{0, 0, 0}));
  EXPECT_EQ(without_length.on_chunk(1000), std::nullopt);
  EXPECT_EQ(without_length.finish(), (DownloadProgress{1000, 0, 100}));

  EXPECT_EQ(ProgressTracker::percentage(3, 1), 300);  // a server that sends more than it announced
  EXPECT_EQ(ProgressTracker::percentage(~0ull, 1), 2147483647);
}

TEST(DownloadProgressTracker, ContentLengthParsing) {
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 0}, {"1000", 1000}, {"+7", 7}, {"", 0}, {"+", 0}, {"-1", 0}, {"1 000", 0},
      {"12a", 0}, {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(http::parse_content_length(value), expected) << value.value_or("none");
}

TEST(Download, StreamsToTargetWithProgressInChunks) {
  HttpServer server;
  const std::string body = body_of(1000);
  server.route("/model.bin", [&](const Request&, Connection& c) {
    c.respond(200, body, {}, true, {400, 400, 200}, 150ms);
  });
  TempDir dir;
  const std::string target = dir / "models/new/model.bin";  // parents do not exist yet
  const Outcome out = run(server.url("/model.bin"), target, {}, {}, dir.path());
  ASSERT_EQ(out.error(), "<succeeded>");
  EXPECT_EQ(out.result.value(), target);
  EXPECT_EQ(testing::read_file(target), body);
  EXPECT_EQ(out.messages, (Messages{{0, 1000, 0}, {400, 1000, 40}, {800, 1000, 80}, {1000, 1000, 100},
                                    {1000, 1000, 100}}));
  EXPECT_TRUE(leftovers(dir.path() / "models/new").empty());
}

TEST(Download, WithoutLengthReportsOnlyStartAndEnd) {
  HttpServer server;
  const std::string body = body_of(1000);
  server.route("/f", [&](const Request&, Connection& c) { c.respond(200, body, {}, false, {300, 700}, 50ms); });
  TempDir dir;
  const Outcome out = run(server.url("/f"), dir / "f");
  ASSERT_EQ(out.error(), "<succeeded>");
  EXPECT_EQ(out.messages, (Messages{{0, 0, 0}, {1000, 0, 100}}));
  EXPECT_EQ(testing::read_file(dir / "f"), body);
}

TEST(Download, FollowsRedirectsAndSendsHeadersAsGiven) {
  HttpServer server;
  server.route("/old", [&](const Request&, Connection& c) {
    c.respond(302, "moved", {"Location: " + server.url("/new")});
  });
  server.route("/new", [&](const Request&, Connection& c) { c.respond(200, "payload"); });
  TempDir dir;
  const Outcome out = run(server.url("/old"), dir / "f", {{"X-Request-Data", "abc+/="}, {"X-Empty", ""}});
  ASSERT_EQ(out.error(), "<succeeded>");
  EXPECT_EQ(testing::read_file(dir / "f"), "payload");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers.at("x-request-data"), "abc+/=");
  EXPECT_EQ(requests[1].headers.count("x-empty"), 1u);

  const Outcome plain = run(server.url("/new"), dir / "g");
  EXPECT_EQ(server.requests().back().headers.count("x-request-data"), 0u);
}

TEST(Download, HttpErrorCreatesNoTempFileAndKeepsTheTarget) {
  HttpServer server;
  TempDir dir;
  const std::string target = dir / "sub/model.bin";
  const Outcome out = run(server.url("/missing"), target, {}, {}, dir.path());
  EXPECT_EQ(out.error(), "Download failed: HTTP 404 Not Found");
  EXPECT_TRUE(out.messages.empty());
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
  EXPECT_TRUE(leftovers(dir.path() / "sub").empty());
  EXPECT_FALSE(fs::exists(target));
}

TEST(Download, BrokenBodyLeavesTheOldTargetAndNoTempFile) {
  HttpServer server;
  server.route("/short", [](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
    c.send(std::string(500, 'x'));
  });
  TempDir dir;
  const std::string target = dir / "model.bin";
  testing::write_file(target, "old model");
  const Outcome out = run(server.url("/short"), target);
  EXPECT_EQ(out.error(),
            "Download stream error: request or response body error for url (" + server.url("/short") + ")");
  EXPECT_EQ(testing::read_file(target), "old model");
  EXPECT_TRUE(leftovers(dir.path()).empty());
  ASSERT_FALSE(out.messages.empty());
  EXPECT_EQ(out.messages.front(), (DownloadProgress{0, 1000, 0}));
}

TEST(Download, StalledTransfersEndWithAnError) {
  HttpServer server;
  server.route("/stall-body", [](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'x'));
    c.pause(60s);
  });
  server.route("/stall-head", [](const Request&, Connection& c) { c.pause(60s); });
  TempDir dir;
  http::Timeouts timeouts;
  timeouts.stall = 1s;

  const auto started = std::chrono::steady_clock::now();
  const Outcome body = run(server.url("/stall-body"), dir / "a", {}, timeouts);
  EXPECT_EQ(body.error(),
            "Download stream error: request or response body error for url (" + server.url("/stall-body") + ")");
  const Outcome head = run(server.url("/stall-head"), dir / "b", {}, timeouts);
  EXPECT_EQ(head.error(), "Request failed: error sending request for url (" + server.url("/stall-head") + ")");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(Download, RefusesWhatCannotBeSentSafely) {
  HttpServer server;
  server.route("/f", [](const Request&, Connection& c) { c.respond(200, "x"); });
  server.route("/to-file", [](const Request&, Connection& c) {
    c.respond(302, "", {"Location: file:///etc/passwd"});
  });
  TempDir dir;
  const std::string target = dir / "f";
  struct Case {
    std::string url;
    Headers headers;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/f", {}, target, "Request failed: builder error for url (ftp://127.0.0.1/f)"},
      {"file:///etc/passwd", {}, target, "Request failed: builder error for url (file:///etc/passwd)"},
      {"not a url", {}, target, "Request failed: builder error"},
      {server.url("/f"), {{"X-Bad", "a\r\nInjected: 1"}}, target, "Request failed: builder error"},
      {server.url("/f"), {{"X-Bad", "a\nb"}}, target, "Request failed: builder error"},
      {server.url("/f"), {{"Bad Name", "a"}}, target, "Request failed: builder error"},
      {server.url("/f"), {}, target + std::string("\0.bin", 5), "Invalid file path: contains a NUL byte"},
      {server.url("/f") + std::string("\0x", 2), {}, target, "Request failed: builder error"},
      {server.url("/to-file"), {}, target,
       "Request failed: error following redirect for url (" + server.url("/to-file") + ")"},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.url, c.path, c.headers);
    EXPECT_EQ(out.error(), c.error) << c.url;
    EXPECT_TRUE(out.messages.empty());
  }
  EXPECT_EQ(server.requests().size(), 1u);  // only the redirect was ever requested
  EXPECT_FALSE(fs::exists(target));
}

TEST(Download, ConnectionRefusedIsARequestFailure) {
  std::string url;
  {
    HttpServer closed;
    url = closed.url("/f");
  }
  TempDir dir;
  EXPECT_EQ(run(url, dir / "f").error(), "Request failed: error sending request for url (" + url + ")");
}

// One "<target>.temp" per target: a second download of a target that is being written is refused
// (however the path is spelled), and what a killed download left is truncated by the next one.
TEST(Download, OneTempFilePerTargetAndOneDownloadOfItAtATime) {
  HttpServer server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.route("/slow", [&](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(1000, 'y'));
    released.wait();
    c.send(std::string(1000, 'y'));
  });
  server.route("/f", [](const Request&, Connection& c) { c.respond(200, "fresh"); });
  TempDir dir;
  const std::string target = dir / "model.bin";
  testing::write_file(target + ".temp", std::string(5000, 'k'));  // left by a killed download

  auto first = std::async(std::launch::async, [&] { return run(server.url("/slow"), target); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (fs::file_size(target + ".temp") != 1000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{"model.bin.temp"});
  const std::size_t asked = server.requests().size();
  for (const std::string& same : {target, dir / "./sub/../model.bin"}) {
    EXPECT_EQ(run(server.url("/f"), same, {}, {}, dir.path()).error(),
              "Download refused: another download to this file is running: " + same);
  }
  EXPECT_EQ(server.requests().size(), asked);  // refused before anything was asked
  release.set_value();
  EXPECT_EQ(first.get().error(), "<succeeded>");
  EXPECT_EQ(testing::read_file(target), std::string(2000, 'y'));
  EXPECT_TRUE(leftovers(dir.path()).empty());

  EXPECT_EQ(run(server.url("/f"), target).error(), "<succeeded>");  // the target is free again
  EXPECT_EQ(testing::read_file(target), "fresh");
}

// The program downloads models into its data directory and nowhere else: neither a path that
// leaves it ("..", an absolute path elsewhere) nor one that a link leads out of it is written.
TEST(Download, TargetsOutsideTheDataDirectoryAreRefused) {
  HttpServer server;
  server.route("/f", [](const Request&, Connection& c) { c.respond(200, "evil"); });
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path home = dir.path() / "home";
  fs::create_directories(data / "models");
  fs::create_directories(home / ".config/autostart");
  testing::write_file(home / ".bashrc", "rc");
  fs::create_directory_symlink(home / ".config", data / "linked");  // a folder link out of it
  fs::create_symlink(home / ".bashrc", data / "models/model.bin");  // a file link out of it
  fs::create_symlink(home / "victim", data / "models/other.bin.temp");

  const std::string refused = "Download refused: the target is outside the application data directory: ";
  const std::pair<std::string, fs::path> cases[] = {
      {(home / ".bashrc").string(), data},
      {(home / ".config/autostart/evil.desktop").string(), data},
      {(data / "../home/.bashrc").string(), data},
      {(data / "linked/autostart/evil.desktop").string(), data},
      {(data / "models/model.bin").string(), data},
      {data.string(), data},
      {(data / "models/new.bin").string(), fs::path()},  // no data directory known
      {"models/new.bin", data},                           // relative: against the working folder
  };
  for (const auto& [target, root] : cases) {
    EXPECT_EQ(run(server.url("/f"), target, {}, {}, root).error(), refused + target) << target;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(testing::read_file(home / ".bashrc"), "rc");
  EXPECT_FALSE(fs::exists(home / ".config/autostart/evil.desktop"));

  // Inside, a link planted at the temporary name is not followed either.
  const Outcome planted = run(server.url("/f"), (data / "models/other.bin").string(), {}, {}, data);
  EXPECT_TRUE(planted.error().starts_with("Failed to create temp file: ")) << planted.error();
  EXPECT_FALSE(fs::exists(home / "victim"));
  // And a target inside, through its own folder's spelling, is written.
  EXPECT_EQ(run(server.url("/f"), (data / "models/./new.bin").string(), {}, {}, data / "").error(), "<succeeded>");
}

// Logs show where a download came from, not the key its query may carry.
TEST(Download, TheCompletionLogShowsNoQuery) {
  HttpServer server;
  server.route("/m.bin", [](const Request&, Connection& c) { c.respond(200, "m"); });
  TempDir dir;
  std::vector<std::string> lines;
  std::mutex m;
  log::Filter filter;
  log::Filter::parse("info", filter);
  log::install_for_testing(filter, false, [&](std::string_view line) {
    std::lock_guard lock(m);
    lines.emplace_back(line);
  });
  const Outcome out = run(server.url("/m.bin") + "?type=model&token=s3cret#x", dir / "m.bin");
  log::uninstall_for_testing();
  ASSERT_EQ(out.error(), "<succeeded>");
  std::lock_guard lock(m);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("Download completed: " + server.url("/m.bin") + " -> " + (dir / "m.bin")))
      << lines[0];
}

}  // namespace
}  // namespace dk::misc
