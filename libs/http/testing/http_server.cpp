#include "libs/http/testing/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace dk::testing {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Connection::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(server_.mutex_);
  return !server_.wake_.wait_for(lock, duration, [&] { return server_.stopping_.load(); });
}

void Connection::respond(int status, std::string_view body, const std::vector<std::string>& extra_headers,
                         bool with_length, const std::vector<std::size_t>& chunks,
                         std::chrono::milliseconds gap) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (with_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& h : extra_headers) head += h + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send(head)) return;
  if (chunks.empty()) {
    send(body);
    return;
  }
  std::size_t offset = 0;
  for (std::size_t i = 0; i < chunks.size() && offset < body.size(); ++i) {
    if (i > 0 && !pause(gap)) return;
    const std::size_t n = std::min(chunks[i], body.size() - offset);
    if (!send(body.substr(offset, n))) return;
    offset += n;
  }
}

int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

HttpServer::HttpServer() {
  listener_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

void HttpServer::route(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<Request> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// Appends what the peer sends until `enough` says so; false when the peer is gone or the server stops.
template <class Enough>
bool HttpServer::receive(int fd, std::string& into, Enough enough) {
  char buffer[4096];
  while (!enough()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
      if (stopping_) return false;
      continue;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

void HttpServer::serve(int fd) {
  std::string head;
  receive(fd, head, [&] { return head.find("\r\n\r\n") != std::string::npos || head.size() >= 65536; });
  Request request;
  const auto line_end = head.find("\r\n");
  if (line_end != std::string::npos) {
    const std::string line = head.substr(0, line_end);
    const auto a = line.find(' ');
    const auto b = line.find(' ', a + 1);
    if (a != std::string::npos && b != std::string::npos) {
      request.method = line.substr(0, a);
      request.target = line.substr(a + 1, b - a - 1);
    }
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
      const auto end = head.find("\r\n", pos);
      if (end == std::string::npos || end == pos) break;
      const std::string h = head.substr(pos, end - pos);
      const auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = h.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[name] = value;
      }
      pos = end + 2;
    }
  }
  if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
    request.body = head.substr(end + 4);
    head.resize(end + 4);
    const auto length = request.headers.find("content-length");
    const std::size_t wanted = length == request.headers.end() ? 0 : std::stoul(length->second);
    receive(fd, request.body, [&] { return request.body.size() >= wanted; });
  }
  request.head = head;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(request);
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (auto it = routes_.find(path); it != routes_.end()) handler = it->second;
  }
  Connection connection(fd, *this);
  if (handler) {
    handler(request, connection);
  } else {
    connection.respond(404, "not found");
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away, but never wait long for it.
  char buffer[4096];
  for (int i = 0; i < 20 && !stopping_; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
  ::close(fd);
}

}  // namespace dk::testing
