// Whatever a web server answers (status line, headers, chunked or plain bodies, event streams) as the
// http plugin hands it to the page: the response record, then the body piece by piece.
//
// Input: one byte that says where the answer is split into two writes, then the raw answer.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "framework/app.hpp"
#include "framework/plugins/http/http.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "libs/http/testing/http_server.hpp"

using namespace dk::framework;

namespace {

// Answers one connection at a time with the current answer, so no thread outlives its request.
class RawServer {
 public:
  RawServer() : listener_(dk::testing::listen_on_loopback(port_)) {
    std::thread([this] { loop(); }).detach();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/r"; }
  void set(std::string answer, std::size_t split) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    split_ = split;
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
        if (::poll(&p, 1, 2000) <= 0) break;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RawServer server;
  static const std::shared_ptr<App> app = AppBuilder().plugin(resources::init()).plugin(http::init()).build();
  if (size == 0) return 0;
  server.set(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), data[0] * (size - 1) / 255);

  const auto call = [&](const char* command, Json args) {
    return app->invoke_sync(InvokeRequest::of(std::string("plugin:http|") + command, std::move(args)));
  };
  // No redirect is followed: a fuzzed Location would send the request off this machine.
  const Json config = {{"method", "GET"},          {"url", server.url()}, {"headers", Json::array()},
                       {"data", nullptr},          {"maxRedirections", 0}, {"connectTimeout", 2000}};
  const Reply rid = call("fetch", {{"clientConfig", config}});
  if (!rid.is_ok()) __builtin_trap();
  const Reply head = call("fetch_send", {{"rid", rid.json().get<std::uint64_t>()}});
  if (head.is_ok()) {
    // The page's record is JSON whatever bytes the headers held.
    (void)head.json().dump(-1, ' ', false, OJson::error_handler_t::replace);
    const auto body_rid = head.json().at("rid").get<std::uint64_t>();
    for (;;) {
      const Reply piece = call("fetch_read_body", {{"rid", body_rid}});
      if (!piece.is_ok()) break;
      const auto& bytes = piece.data();
      if (bytes.empty()) __builtin_trap();
      if (bytes.size() == 1 && bytes[0] == 1) break;
      if (bytes.back() != 0) __builtin_trap();
    }
  }
  // Every request and body the page was given is freed once it has been read to its end.
  if (resources::table(*app).size() != 0) __builtin_trap();
  return 0;
}
