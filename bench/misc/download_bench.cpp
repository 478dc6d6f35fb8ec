// Download throughput from a server on 127.0.0.1 against `curl -o` of the same file in the same run.
// Prints the best of several rounds for each and the ratio ours / curl (target: at least 0.9).
//
// usage: bench_misc_download [megabytes=256] [rounds=5]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plugins/misc/download.hpp"
#include "libs/http/testing/http_server.hpp"
#include "libs/testing/temp_dir.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wall time of `curl -s -o target url`, or a negative value when curl fails.
double run_curl(const std::string& url, const std::string& target) {
  std::vector<std::string> args = {"curl", "-s", "-o", target, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = seconds_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// Wall time of our download, with every progress message turned into its JSON text as the channel
// would carry it.
double run_ours(const std::string& url, const std::string& target, std::size_t& messages) {
  const auto start = Clock::now();
  messages = 0;
  auto result = dk::misc::download_file(url, target, fs::path(target).parent_path(), {}, [&](const dk::misc::DownloadProgress& p) {
    const nlohmann::ordered_json message = {{"downloaded", p.downloaded}, {"total", p.total}, {"progress", p.progress}};
    messages += message.dump().empty() ? 0 : 1;
  });
  const double took = seconds_since(start);
  return result ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string body(megabytes << 20, '\0');
  for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i / 4096);

  dk::testing::HttpServer server;
  server.route("/model.bin", [&](const dk::testing::Request&, dk::testing::Connection& c) {
    c.respond(200, body);
  });
  dk::testing::TempDir dir;
  const std::string url = server.url("/model.bin");

  double best_curl = 1e9, best_ours = 1e9;
  std::size_t messages = 0;
  for (int round = 0; round < rounds; ++round) {
    const double c = run_curl(url, dir / "curl.bin");
    const double o = run_ours(url, dir / "ours.bin", messages);
    if (c < 0 || o < 0) {
      std::fprintf(stderr, "a download failed (curl %.3f s, ours %.3f s)\n", c, o);
      return 1;
    }
    if (fs::file_size(dir / "curl.bin") != body.size() || fs::file_size(dir / "ours.bin") != body.size()) {
      std::fprintf(stderr, "a download is incomplete\n");
      return 1;
    }
    best_curl = std::min(best_curl, c);
    best_ours = std::min(best_ours, o);
    fs::remove(dir / "curl.bin");
    fs::remove(dir / "ours.bin");
  }
  const double mb = static_cast<double>(megabytes);
  std::printf("download of %zu MiB from 127.0.0.1, best of %d rounds\n", megabytes, rounds);
  std::printf("curl -o:       %8.3f s  %8.1f MiB/s\n", best_curl, mb / best_curl);
  std::printf("download_file: %8.3f s  %8.1f MiB/s  (%zu progress messages)\n", best_ours, mb / best_ours, messages);
  std::printf("throughput ratio (download_file / curl): %.2f x (target >= 0.90)\n", best_curl / best_ours);
  return 0;
}
