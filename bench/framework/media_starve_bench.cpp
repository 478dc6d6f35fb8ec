// A range request to the media server while 64 local clients without the token each hold a
// connection with a request begun and never finished, against the same request on an idle server.
// Target: answered within 100 ms. Prints the medians and their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/media_server.hpp"

using namespace dk::framework;
using Clock = std::chrono::steady_clock;

namespace {

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
  return fd;
}

// Milliseconds from connecting to the last byte of a 1 KiB range's answer.
double range_ms(const MediaServer& server, const std::string& target) {
  const auto t0 = Clock::now();
  const int fd = connect_to(server.port());
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                              "\r\nRange: bytes=4096-5119\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
  std::string got;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) std::abort();  // starved
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (got.find("206 Partial Content") == std::string::npos || got.size() < 1024) std::abort();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("dk-media-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "take.wav";
  std::ofstream(file, std::ios::binary) << std::string(1 << 20, 'x');
  MediaServer server([&](const std::filesystem::path& p) { return p == file; });
  const std::string target = server.base_url().substr(server.base_url().find('/', 7)) + "%2F" +
                             file.string().substr(1);
  const int rounds = 21;

  std::vector<double> idle;
  for (int i = 0; i < rounds; ++i) idle.push_back(range_ms(server, target));

  std::vector<double> starved;
  for (int i = 0; i < rounds; ++i) {
    // Fresh slow clients each round, so every request meets a full server.
    std::vector<int> slow;
    for (int k = 0; k < 64; ++k) {
      slow.push_back(connect_to(server.port()));
      if (::send(slow.back(), "G", 1, MSG_NOSIGNAL) != 1) std::abort();
    }
    starved.push_back(range_ms(server, target));
    for (int fd : slow) ::close(fd);
  }
  std::filesystem::remove_all(dir);

  const double a = median(starved), b = median(idle);
  std::printf("range request beside 64 slow clients: median %.2f ms (max %.2f ms), idle server %.2f ms, ratio %.2f "
              "(target < 100 ms)\n",
              a, *std::max_element(starved.begin(), starved.end()), b, a / b);
  return a < 100.0 ? 0 : 1;
}
