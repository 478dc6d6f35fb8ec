// What another process of the same user may write to the instance socket: the bytes go through a
// running Listener as a second launch would send them, and through the message decoder.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/single_instance.hpp"
#include "tools/fuzz/scratch_file.hpp"

namespace si = dk::framework::single_instance;

namespace {

struct Fixture {
  Fixture() {
    dir = dk::fuzz::scratch_dir("si");
    listener = si::claim(dir, "fuzz", si::Launch{});
    if (!listener) __builtin_trap();
    listener->start([this](si::Launch launch) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(launch));
      arrived.notify_all();
    });
  }

  // Sends `bytes` as one launch and answers what came back before the listener closed.
  std::string send(std::string_view bytes) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, listener->socket_path().c_str(), sizeof addr.sun_path - 1);
    int connected;
    while ((connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
    }
    if (connected != 0) __builtin_trap();
    // libFuzzer's timeout alarm interrupts blocking calls (its handler does not restart them).
    for (std::size_t at = 0; at < bytes.size();) {
      const auto n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[64];
    for (;;) {
      const auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
  }

  std::string dir;
  std::unique_ptr<si::Listener> listener;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<si::Launch> launches;
};

bool same(const si::Launch& a, const si::Launch& b) { return a.args == b.args && a.cwd == b.cwd; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto decoded = si::decode_launch(text);
  // What one end writes, the other reads back unchanged.
  if (decoded) {
    const auto again = si::decode_launch(si::encode_launch(*decoded));
    if (!again || !same(*again, *decoded)) __builtin_trap();
  }

  // The listener acknowledges exactly the messages that decode, and hands on each such launch once.
  const std::string reply = f.send(text);
  if (reply != (decoded ? "ok" : "")) __builtin_trap();
  std::unique_lock lock(f.mutex);
  if (decoded) {
    if (!f.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !f.launches.empty(); })) __builtin_trap();
    if (f.launches.size() != 1 || !same(f.launches.front(), *decoded)) __builtin_trap();
  } else if (!f.launches.empty()) {
    __builtin_trap();
  }
  f.launches.clear();
  return 0;
}
