#include "framework/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/deep_link.hpp"
#include "libs/tracing-config/log.hpp"
#include "libs/utils/private_dir.hpp"

DK_LOG_TARGET("dorrinkale::framework::single_instance");

namespace dk::framework::single_instance {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A launch message is small; anything larger is not one of ours.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 5000;
// A launch writes its whole message as soon as it is connected: a connection that has not sent one
// within this is dropped. Connections are served side by side, so a silent one delays no other.
constexpr auto kMessageWait = std::chrono::milliseconds(2000);
// Connections waiting for their message at once; a further one takes the place of the oldest.
constexpr std::size_t kMaxWaiting = 32;
constexpr std::string_view kAck = "ok";

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) throw Error("the socket path is too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer ends its side; false on a timeout, an error or too much data.
bool read_all(int fd, std::string& out, Clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return false;
  }
}

enum class Read { More, Whole, Failed };

// Takes what a non-blocking socket holds now: Whole once the peer has ended its side.
Read read_some(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return Read::Whole;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Failed;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return Read::Failed;
  }
}

enum class Handover { Done, NoListener, Failed };

// Connects to the running instance and hands `launch` over.
Handover hand_over(const fs::path& socket_path, const Launch& launch) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Handover::Failed;
  sockaddr_un addr = address_of(socket_path);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return (errno == ENOENT || errno == ECONNREFUSED) ? Handover::NoListener : Handover::Failed;
  }
  if (!same_user(fd.get())) {
    DK_WARN("the instance socket {} belongs to another user", socket_path.string());
    return Handover::Failed;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
  if (!write_all(fd.get(), encode_launch(launch), deadline)) return Handover::Failed;
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  if (!read_all(fd.get(), reply, deadline) || reply != kAck) return Handover::Failed;
  return Handover::Done;
}

}  // namespace

std::string encode_launch(const Launch& launch) {
  OJson msg;
  msg["args"] = launch.args;
  msg["cwd"] = launch.cwd;
  return msg.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

std::optional<Launch> decode_launch(std::string_view text) {
  Json msg = Json::parse(text, nullptr, false);
  if (!msg.is_object()) return std::nullopt;
  auto args = msg.find("args");
  auto cwd = msg.find("cwd");
  if (args == msg.end() || !args->is_array() || cwd == msg.end() || !cwd->is_string()) return std::nullopt;
  Launch launch;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    launch.args.push_back(a.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

Launch this_launch() {
  Launch launch;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) launch.args.push_back(arg);
  std::error_code ec;
  launch.cwd = fs::current_path(ec).string();
  return launch;
}

fs::path runtime_dir() {
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && v[0] == '/' && utils::is_private_dir(v)) return fs::path(v);
  auto dir = utils::private_dir_under("/tmp");
  if (!dir) throw Error("no private runtime directory for the instance socket: " + dir.error().message());
  return *dir;
}

Listener::Listener(int lock_fd, int socket_fd, fs::path socket_path)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), wake_fd_(::eventfd(0, EFD_CLOEXEC)), socket_path_(std::move(socket_path)) {}

Listener::~Listener() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    // A launch handler that ends the program ends it from this thread: it cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  ::unlink(socket_path_.c_str());
  ::close(socket_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  ::close(lock_fd_);  // releases the lock: a new launch may now become the running instance
}

void Listener::start(std::function<void(Launch)> on_launch) {
  thread_ = std::thread([this, on_launch = std::move(on_launch)] { loop(on_launch); });
}

void Listener::loop(std::function<void(Launch)> on_launch) {
  struct Waiting {
    std::unique_ptr<Fd> conn;
    std::string text;
    Clock::time_point deadline;
  };
  std::vector<Waiting> waiting;
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign({{socket_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}});
    auto next_deadline = Clock::time_point::max();
    for (const auto& w : waiting) {
      fds.push_back({w.conn->get(), POLLIN, 0});
      next_deadline = std::min(next_deadline, w.deadline);
    }
    int timeout = -1;
    if (!waiting.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(left, 0));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      DK_ERROR("instance socket: {}", errno_text("poll"));
      return;
    }
    if (fds[1].revents) return;

    // Messages that are whole (a launch ends its side once it has written) are taken in turn.
    std::vector<Launch> launches;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      const Read read = fds[i + 2].revents ? read_some(w.conn->get(), w.text) : Read::More;
      if (read == Read::More && now < w.deadline) continue;
      std::optional<Launch> launch;
      if (read == Read::Whole) launch = decode_launch(w.text);
      if (launch) {
        // Two bytes into a socket nothing was written to yet: never blocks.
        (void)::send(w.conn->get(), kAck.data(), kAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        launches.push_back(std::move(*launch));
      } else if (read == Read::More) {
        DK_WARN("dropped a connection to the instance socket that sent no launch in time");
      } else {
        DK_WARN("ignored a malformed message on the instance socket");
      }
      w.conn.reset();
    }
    std::erase_if(waiting, [](const Waiting& w) { return !w.conn; });

    if (fds[0].revents & POLLIN) {
      for (;;) {
        auto conn = std::make_unique<Fd>(::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn->get() < 0) break;
        if (!same_user(conn->get())) {
          DK_WARN("refused a connection to the instance socket from another user");
          continue;
        }
        if (waiting.size() >= kMaxWaiting) waiting.erase(waiting.begin());
        waiting.push_back({std::move(conn), {}, Clock::now() + kMessageWait});
      }
    }

    for (auto& launch : launches) {
      try {
        on_launch(std::move(launch));
      } catch (const std::exception& e) {
        DK_ERROR("handling a second launch failed: {}", e.what());
      }
    }
  }
}

std::unique_ptr<Listener> claim(const fs::path& dir, const std::string& name, const Launch& launch, int wait_ms) {
  const fs::path lock_path = dir / (name + ".lock");
  const fs::path socket_path = dir / (name + ".sock");
  address_of(socket_path);  // refuses a path that does not fit before anything is touched
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) throw Error(errno_text(lock_path.c_str()));

  const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Ours now: whatever socket file is left belongs to an instance that has ended.
      ::unlink(socket_path.c_str());
      // Non-blocking: the listener takes every waiting connection at once, until there is none.
      Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (sock.get() < 0) throw Error(errno_text("socket"));
      sockaddr_un addr = address_of(socket_path);
      const mode_t old_mask = ::umask(0177);
      const int bound = ::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::umask(old_mask);
      if (bound != 0) throw Error(errno_text(socket_path.c_str()));
      if (::listen(sock.get(), 8) != 0) throw Error(errno_text("listen"));
      return std::unique_ptr<Listener>(new Listener(lock.release(), sock.release(), socket_path));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) throw Error(errno_text("flock"));
    switch (hand_over(socket_path, launch)) {
      case Handover::Done:
        return nullptr;
      case Handover::Failed:
        throw Error("the running instance did not take the launch");
      case Handover::NoListener:
        break;  // it holds the lock but is not listening yet, or is just ending: try again
    }
    if (Clock::now() >= deadline) throw Error("the running instance does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

namespace {
struct Holder {
  std::unique_ptr<Listener> listener;
};
}  // namespace

Plugin init(Callback callback, Options options) {
  return Plugin("single-instance").setup([callback = std::move(callback), options = std::move(options)](App& app) {
    if (!options.enabled) return;
    const fs::path dir = options.dir.empty() ? runtime_dir() : options.dir;
    const std::string name = app.context().identifier + "-single-instance";
    auto listener = claim(dir, name, this_launch());
    if (!listener) app.exit(0);  // handed over to the running instance
    listener->start([&app, callback](Launch launch) {
      if (auto* links = app.try_state<deep_link::DeepLinks>()) links->handle_cli_arguments(app, launch.args);
      if (callback) callback(app, launch.args, launch.cwd);
    });
    auto& holder = app.manage<Holder>();
    holder.listener = std::move(listener);
    // The lock and the socket go before the process does: a restart starts the new process after
    // the exit hooks, and it must find them free.
    app.on_exit([&holder] { holder.listener.reset(); });
  });
}

}  // namespace dk::framework::single_instance
