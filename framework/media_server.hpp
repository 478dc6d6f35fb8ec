// The pages' media over loopback HTTP. WebKitGTK's media player loads only http(s) and blob:
// addresses, never a custom scheme, and a blob: holds the whole file in memory before the first
// sound; so media elements are given an address of this server instead, which streams the file and
// answers byte ranges: a page plays and seeks in an hour-long recording while only the parts it
// asks for are read.
//
// Only the program's own pages can use it: it listens on 127.0.0.1 alone; every address begins with
// a per-process random token of 128 bits, compared in constant time; the Host header must be exactly
// "127.0.0.1:<port>", so a name rebound to the loopback address is refused; only GET and HEAD are
// answered; a path must pass the asset protocol's scope exactly as on the asset scheme
// (asset_protocol.hpp). Nothing else is served: no listing, no query.
//
// Thread safety: construct and destroy on one thread; the accessors may be called from any thread.
// Requests are served on the server's own thread, a poll loop over a bounded number of keep-alive
// connections. Any local user can connect, token or not: a request's header must arrive whole
// within a deadline however slowly it trickles in, and when every place is taken a newcomer is
// still accepted, in place of a connection that is not being answered (one answered for the last
// time, else the one idle the longest, else the one whose request has been coming the longest).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace dk::framework {

class MediaServer {
 public:
  using Allowed = std::function<bool(const std::filesystem::path&)>;
  struct Limits {
    std::size_t connections = 16;  // past this, a connection not being answered makes room
    std::chrono::milliseconds idle{30'000};  // a connection that moves nothing for this long is closed
    std::chrono::milliseconds header{10'000};  // from a request's first byte to the end of its header
  };

  // Binds an ephemeral port of 127.0.0.1 and starts serving what `allowed` admits. Throws
  // std::system_error when no socket or thread can be had.
  explicit MediaServer(Allowed allowed, Limits limits);
  explicit MediaServer(Allowed allowed) : MediaServer(std::move(allowed), Limits{}) {}
  // Stops serving and closes every connection.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>/<token>/": a file's address is this followed by its absolute path,
  // percent-encoded (as the asset address carries it). It holds the token: never log it.
  std::string base_url() const;
  // Response body bytes written to clients so far.
  std::uint64_t bytes_sent() const;

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace dk::framework
