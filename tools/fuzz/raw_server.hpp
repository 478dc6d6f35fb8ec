// For targets that read what a web server answers: a server on 127.0.0.1 that gives every request
// the fuzzer's bytes as they are, in two writes, and closes. Link dk_http_testing.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "libs/http/testing/http_server.hpp"

namespace dk::fuzz {

// Answers one connection at a time with the current answer, so no thread outlives its request.
class RawServer {
 public:
  RawServer() : listener_(dk::testing::listen_on_loopback(port_)) {
    std::thread([this] { loop(); }).detach();
  }
  std::uint16_t port() const { return port_; }
  std::string url(const char* path = "/r") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // `split`: where the answer is cut into its two writes.
  void set(std::string answer, std::size_t split) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    split_ = split;
  }
  // The fuzzer's usual input: one byte that places the split, then the answer.
  void set_from(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return set({}, 0);
    set(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), data[0] * (size - 1) / 255);
  }

  // Every HTTP and HTTPS request of this process, a redirect's too, goes through this server as its
  // proxy, so a fuzzed address or Location header never reaches another host or another local port.
  void take_all_requests() const {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port_);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::setenv(name, proxy.c_str(), 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
  }

 private:
  void loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 2000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string answer;
      std::size_t split;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
        split = std::min(split_, answer.size());
      }
      send_all(fd, answer.substr(0, split));
      send_all(fd, answer.substr(split));
      ::shutdown(fd, SHUT_WR);
      for (int i = 0; i < 20; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
      }
      ::close(fd);
    }
  }
  static void send_all(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const auto n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;  // libFuzzer's timeout alarm
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  std::uint16_t port_ = 0;
  int listener_;
  std::mutex mutex_;
  std::string answer_;
  std::size_t split_ = 0;
};

}  // namespace dk::fuzz
