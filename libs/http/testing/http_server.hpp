// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. Each route is a handler that writes
// the raw response itself, so tests can shape chunks, delays, stalls and broken answers.
//
// Thread safety: routes are set before requests arrive; handlers run on one thread per connection.
// The destructor wakes handlers that pause and waits for every connection thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dk::testing {

struct Request {
  std::string method;
  std::string target;                         // path and query
  std::map<std::string, std::string> headers;  // names lower case
  std::string head;                            // the request line and headers as they arrived
  std::string body;                            // as long as its content-length says
};

class HttpServer;

// A listening TCP socket on 127.0.0.1 at a port the system picks (written to `port`); throws when
// there is none.
int listen_on_loopback(std::uint16_t& port);

class Connection {
 public:
  // Writes all bytes; false once the peer is gone.
  bool send(std::string_view bytes);
  // Sleeps, but returns early (false) when the server stops.
  bool pause(std::chrono::milliseconds duration);

  // A complete answer with Content-Length (unless `with_length` is false: then the body ends when
  // the connection closes), optionally split into chunks with a pause between them.
  void respond(int status, std::string_view body, const std::vector<std::string>& extra_headers = {},
               bool with_length = true, const std::vector<std::size_t>& chunks = {},
               std::chrono::milliseconds gap = std::chrono::milliseconds(0));

 private:
  friend class HttpServer;
  Connection(int fd, HttpServer& server) : fd_(fd), server_(server) {}
  int fd_;
  HttpServer& server_;
};

class HttpServer {
 public:
  using Handler = std::function<void(const Request&, Connection&)>;

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Exact path match (without the query); unknown paths answer 404.
  void route(std::string path, Handler handler);
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  // Requests seen so far, in arrival order.
  std::vector<Request> requests() const;

 private:
  friend class Connection;
  void accept_loop();
  void serve(int fd);
  template <class Enough>
  bool receive(int fd, std::string& into, Enough enough);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Handler> routes_;
  std::vector<Request> seen_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace dk::testing
