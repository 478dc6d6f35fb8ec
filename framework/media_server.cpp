#include "framework/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "framework/asset_protocol.hpp"
#include "framework/media_request.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::media");

namespace dk::framework {
namespace {

using Clock = std::chrono::steady_clock;
using media_request::Request;

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
// Bytes one connection may send before the others get their turn.
constexpr std::size_t kTurn = 1024 * 1024;
constexpr std::chrono::seconds kLinger{2};
// A bounded range ("bytes=A-B") is answered with at most this much, its Content-Range telling what
// came. An open one ("bytes=N-") runs to the end of the file: WebKit's media source takes N plus the
// answer's Content-Length for the size of the file (it never reads the Content-Range's total), so a
// shorter answer tells the player's on-disk buffer that the recording ends there, and playback stops
// at that point, or never starts when the buffer fills a gap before the place a seek went to.
constexpr std::uint64_t kPart = 1 << 20;

std::system_error system_error(const char* what) { return {errno, std::generic_category(), what}; }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error("getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

std::string http_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// What one request is answered with: the head, and the body's source when there is one.
struct Reply {
  int status = 404;
  std::string head;
  Fd file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool close = false;
  std::string path;  // for the log
  std::string range;  // for the log: the Content-Range sent, if any
};

Reply plain_reply(int status, bool close, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  Reply reply;
  reply.status = status;
  reply.close = close;
  reply.head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nDate: " + http_date() +
               "\r\nContent-Length: 0\r\n";
  for (const auto& [name, value] : extra) reply.head += name + ": " + value + "\r\n";
  if (close) reply.head += "Connection: close\r\n";
  reply.head += "\r\n";
  return reply;
}

}  // namespace

class MediaServer::Loop {
 public:
  Loop(Allowed allowed, Limits limits) : allowed_(std::move(allowed)), limits_(limits), token_(random_token()) {
    listener_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener_) throw system_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw system_error("bind");
    if (::listen(listener_.get(), 64) != 0) throw system_error("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw system_error("getsockname");
    port_ = ntohs(address.sin_port);
    host_ = "127.0.0.1:" + std::to_string(port_);
    wake_ = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_) throw system_error("eventfd");
    thread_ = std::thread([this] { run(); });
    DK_INFO("media server listening on {}", host_);
  }

  ~Loop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://" + host_ + "/" + token_ + "/"; }
  std::uint64_t bytes_sent() const { return sent_.load(); }

 private:
  struct Connection {
    Fd socket;
    std::string in;
    Clock::time_point active = Clock::now();
    // Since the first byte of the request being received, while there is one (blank lines before
    // it included: they must not keep a connection alive either).
    std::optional<Clock::time_point> head_since;
    bool busy = false;  // a reply is being sent; further requests wait in `in`
    bool lingering = false;  // answered for the last time; what the client still sends is dropped
    Reply reply;
    std::size_t head_at = 0;
    std::unique_ptr<char[]> chunk;
    std::size_t chunk_at = 0, chunk_length = 0;
    std::uint64_t body_sent = 0;
    std::string method;
    std::uint64_t id = 0;  // for the debug log
  };

  void run() {
    std::list<Connection> connections;
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    for (;;) {
      fds.clear();
      polled.clear();
      fds.push_back({wake_.get(), POLLIN, 0});
      // Only connections being answered keep a newcomer waiting, and only until their answers end.
      const bool room = connections.size() < limits_.connections || victim(connections) != connections.end();
      fds.push_back({listener_.get(), static_cast<short>(room ? POLLIN : 0), 0});
      for (Connection& c : connections) {
        fds.push_back({c.socket.get(), static_cast<short>(c.busy ? POLLOUT : POLLIN), 0});
        polled.push_back(&c);
      }
      if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) {
        DK_ERROR("media server: poll failed: {}", std::strerror(errno));
        return;
      }
      if (fds[0].revents != 0) return;
      std::vector<Connection*> ended;
      for (std::size_t i = 0; i < polled.size(); ++i) {
        Connection& c = *polled[i];
        const short events = fds[i + 2].revents;
        if (events == 0) continue;
        const bool keep = c.busy ? pump(c) : (events & (POLLIN | POLLHUP | POLLERR)) ? receive(c) : true;
        if (!keep) ended.push_back(&c);
      }
      const auto now = Clock::now();
      for (Connection& c : connections)
        if ((now - c.active > (c.lingering ? kLinger : limits_.idle) || overdue(c, now)) &&
            std::find(ended.begin(), ended.end(), &c) == ended.end())
          ended.push_back(&c);
      for (Connection* c : ended) close(connections, *c);
      if (fds[1].revents & POLLIN) accept_all(connections);
    }
  }

  bool overdue(const Connection& c, Clock::time_point now) const {
    return !c.busy && !c.lingering && c.head_since && now - *c.head_since > limits_.header;
  }

  // The connection that gives its place to a newcomer: one answered for the last time, else the
  // one idle the longest, else the one whose request has been coming the longest. One being
  // answered never does. end() when there is none.
  static std::list<Connection>::iterator victim(std::list<Connection>& connections) {
    auto best = connections.end();
    const auto rank = [](const Connection& c) { return c.lingering ? 0 : !c.head_since ? 1 : 2; };
    const auto since = [](const Connection& c) { return c.head_since && !c.lingering ? *c.head_since : c.active; };
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (it->busy) continue;
      if (best == connections.end() || rank(*it) < rank(*best) ||
          (rank(*it) == rank(*best) && since(*it) < since(*best)))
        best = it;
    }
    return best;
  }

  void accept_all(std::list<Connection>& connections) {
    for (;;) {
      const bool full = connections.size() >= limits_.connections;
      if (full && victim(connections) == connections.end()) return;
      Fd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!socket) return;  // EAGAIN, or a client that left before it was taken
      if (full) close(connections, *victim(connections));
      Connection& c = connections.emplace_back();
      c.socket = std::move(socket);
      c.id = ++accepted_;
      DK_DEBUG("media server: connection {} opened, {} open", c.id, connections.size());
    }
  }

  void close(std::list<Connection>& connections, Connection& c) {
    if (c.busy) log_reply(c, "cut off");
    DK_DEBUG("media server: connection {} closed", c.id);
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (&*it == &c) {
        connections.erase(it);
        return;
      }
    }
  }

  // Reads what the client sent and answers the request it completes; false: close the connection.
  bool receive(Connection& c) {
    char buffer[8192];
    const ssize_t n = ::recv(c.socket.get(), buffer, sizeof buffer, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (c.lingering) return true;
    c.in.append(buffer, static_cast<std::size_t>(n));
    c.active = Clock::now();
    if (!c.busy && !c.head_since) c.head_since = c.active;
    take_request(c);
    return !c.busy || pump(c);
  }

  // Makes the reply to the next whole request in `c.in` the connection's current one, if there is
  // such a request.
  void take_request(Connection& c) {
    // Blank lines before a request are allowed (RFC 9112 2.2).
    const auto start = c.in.find_first_not_of("\r\n");
    c.in.erase(0, start == std::string::npos ? c.in.size() : start);
    const auto end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (c.in.size() > kMaxHead) start_reply(c, "?", plain_reply(431, true));
      return;
    }
    if (end > kMaxHead) return start_reply(c, "?", plain_reply(431, true));
    const std::optional<Request> request = media_request::parse_head(std::string_view(c.in).substr(0, end));
    c.in.erase(0, end + 4);
    if (!request) return start_reply(c, "?", plain_reply(400, true));
    DK_DEBUG("media server: connection {}: {} range {}", c.id, request->method,
             debug::repr(request->one("range").value_or("")));
    start_reply(c, request->method, reply_to(*request));
  }

  Reply reply_to(const Request& request) {
    const media_request::Admission admitted = media_request::admit(request, host_, token_);
    if (admitted.status != 0) return plain_reply(admitted.status, admitted.close, admitted.headers);
    const bool close = admitted.close;
    const asset_protocol::Answer answer = asset_protocol::answer_path(
        admitted.path, request.one("range"), allowed_, {.bounded = kPart});
    if (answer.status != 200 && answer.status != 206) {
      if (answer.status == 403) DK_WARN("media server: refused {}", debug::repr(admitted.path.string()));
      Reply reply = plain_reply(answer.status, close, answer.headers);
      reply.path = admitted.path.string();
      return reply;
    }
    Reply reply;
    reply.path = answer.file.string();
    reply.close = close;
    if (request.method == "GET") {
      // Not blocking on a FIFO swapped in since the check; only a regular file is read.
      reply.file = Fd(::open(answer.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
      struct stat info{};
      if (!reply.file || ::fstat(reply.file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Reply missing = plain_reply(404, close);
        missing.path = reply.path;
        return missing;
      }
      reply.offset = answer.offset;
      reply.length = answer.length;
    }
    reply.status = answer.status;
    reply.head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\nDate: " +
                 http_date() + "\r\nContent-Type: " + answer.content_type +
                 "\r\nContent-Length: " + std::to_string(answer.length) + "\r\n";
    for (const auto& [name, value] : answer.headers) {
      reply.head += name + ": " + value + "\r\n";
      if (name == "Content-Range") reply.range = value;
    }
    // Recordings are large and read once: not for the web view's disk cache.
    reply.head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    if (close) reply.head += "Connection: close\r\n";
    reply.head += "\r\n";
    return reply;
  }

  void start_reply(Connection& c, std::string method, Reply reply) {
    c.busy = true;
    c.head_since.reset();
    c.method = std::move(method);
    c.reply = std::move(reply);
    c.head_at = 0;
    c.chunk_at = c.chunk_length = 0;
    c.body_sent = 0;
    if (c.reply.length > 0 && !c.chunk) c.chunk = std::make_unique<char[]>(kChunk);
  }

  // Sends what the socket takes now; false: close the connection.
  bool pump(Connection& c) {
    std::size_t turn = 0;
    for (;;) {
      const char* data = nullptr;
      std::size_t size = 0;
      if (c.head_at < c.reply.head.size()) {
        data = c.reply.head.data() + c.head_at;
        size = c.reply.head.size() - c.head_at;
      } else if (c.chunk_at < c.chunk_length) {
        data = c.chunk.get() + c.chunk_at;
        size = c.chunk_length - c.chunk_at;
      } else if (c.reply.length > 0) {
        if (turn >= kTurn) return true;  // poll comes back at once: the socket is still writable
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, c.reply.length));
        const ssize_t n = ::pread(c.reply.file.get(), c.chunk.get(), want, static_cast<off_t>(c.reply.offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // The file shrank under us: the promised length cannot be kept, so the client must see
          // the connection end rather than wait for bytes that never come.
          DK_WARN("media server: cannot read {}: {}", debug::repr(c.reply.path), n == 0 ? "end of file" : std::strerror(errno));
          return false;
        }
        c.reply.offset += static_cast<std::uint64_t>(n);
        c.reply.length -= static_cast<std::uint64_t>(n);
        c.chunk_at = 0;
        c.chunk_length = static_cast<std::size_t>(n);
        continue;
      } else {
        log_reply(c, "sent");
        const bool close = c.reply.close;
        c.busy = false;
        c.reply = Reply{};
        if (close) return linger(c);
        take_request(c);
        if (!c.busy) {
          // What the client sent beside the answer starts the next request's clock now.
          if (!c.in.empty()) c.head_since = Clock::now();
          return true;
        }
        continue;
      }
      const ssize_t n = ::send(c.socket.get(), data, size, MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      c.active = Clock::now();
      if (c.head_at < c.reply.head.size()) {
        c.head_at += static_cast<std::size_t>(n);
      } else {
        c.chunk_at += static_cast<std::size_t>(n);
        c.body_sent += static_cast<std::uint64_t>(n);
        sent_ += static_cast<std::uint64_t>(n);
        turn += static_cast<std::size_t>(n);
      }
    }
  }

  // Closing a socket that still holds unread bytes resets the connection, and the reset can take
  // the last answer with it before the client reads it: the sending side ends first, what the
  // client still sends is read and dropped until it closes too (or kLinger passes).
  bool linger(Connection& c) {
    if (::shutdown(c.socket.get(), SHUT_WR) != 0) return false;
    c.lingering = true;
    c.in.clear();
    c.active = Clock::now();
    return true;
  }

  void log_reply(const Connection& c, std::string_view how) {
    DK_DEBUG("media server: connection {}: {} {} {} {} {}: {} body bytes, {} in all", c.id, c.method, c.reply.status,
             debug::repr(c.reply.path), c.reply.range, how, c.body_sent, sent_.load());
  }

  Allowed allowed_;
  Limits limits_;
  std::string token_;
  Fd listener_;
  Fd wake_;
  std::uint16_t port_ = 0;
  std::string host_;
  std::atomic<std::uint64_t> sent_{0};
  std::uint64_t accepted_ = 0;  // numbers the connections in the debug log
  std::thread thread_;
};

MediaServer::MediaServer(Allowed allowed, Limits limits)
    : loop_(std::make_unique<Loop>(std::move(allowed), limits)) {}
MediaServer::~MediaServer() = default;

std::uint16_t MediaServer::port() const { return loop_->port(); }
std::string MediaServer::base_url() const { return loop_->base_url(); }
std::uint64_t MediaServer::bytes_sent() const { return loop_->bytes_sent(); }

}  // namespace dk::framework
