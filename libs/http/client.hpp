// The program's one HTTP client: one libcurl multi handle driven by one thread of its own, whatever
// the number of requests and whoever makes them (the pages' web requests, the updater, downloads and
// the location lookup). A request starts as soon as it is made; its response head and body are then
// taken by whoever holds the `Transfer`, the body piece by piece as it arrives. A body the reader
// does not keep up with pauses its transfer once `kBufferLimit` bytes wait, so a slow reader never
// makes the program hold a whole download.
//
//     auto transfer = dk::http::client().start(std::move(spec));  // connecting already
//     auto head = (*transfer)->head();                   // waits for the final response head
//     while (auto piece = (*transfer)->read()) { if (piece->empty()) break; ... }
//
// Failures read as the client's texts (libs/http/messages.hpp): "error sending request for url
// (...)" before the head, "request or response body error for url (...)" after it.
//
// Thread safety: `Client::start` and every `Transfer` member may be called from any thread; the
// waits block the calling thread only. Destroying a client ends every transfer still running.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/http/messages.hpp"

namespace dk::http {

// The client's failures are plain texts, answered by the command as they are. They never hold a
// header's value or an address's password.
struct Error {
  std::string message;
  std::string to_string() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// "Request cancelled": what waiting on a cancelled request gives.
inline constexpr const char* kCancelledText = "Request cancelled";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Bounds on a dead transfer; zero leaves a bound unset (libcurl's own for connecting).
struct Timeouts {
  std::chrono::milliseconds connect{0};
  // A transfer that moves no byte for this long has failed.
  std::chrono::seconds stall{0};
  std::chrono::milliseconds total{0};
};

// The bounds of the program's own requests (downloads, the updater): a dead server never holds a
// call for good.
inline constexpr Timeouts kProgramTimeouts{std::chrono::seconds(30), std::chrono::seconds(60),
                                           std::chrono::milliseconds(0)};

struct RequestSpec {
  std::string method = "GET";
  std::string url;  // absolute http or https URL, already admitted by the caller's scope
  HeaderList headers;
  std::optional<std::vector<std::uint8_t>> body;
  // None: up to 10 redirects are followed; 0: none is.
  std::optional<std::uint32_t> max_redirections;
  Timeouts timeouts;
  // Neither the address nor a redirect may leave https.
  bool https_only = false;
  std::string ca_file;     // certificates trusted in place of the system's; empty: the system's
  std::string proxy;       // empty: none beyond the environment's
  std::string user_agent;  // empty: none, unless a header sets one
  // Asked for every address a redirect leads to (as libcurl resolves it) before it is requested;
  // false ends the request with the refusal `refusal(url)`.
  std::function<bool(const std::string& url)> redirect_allowed;
  std::function<std::string(const std::string& url)> refusal;
};

struct ResponseHead {
  long status = 0;
  std::string url;      // the address that answered, after redirects, as libcurl writes it
  HeaderList headers;   // in arrival order, names in lower case

  // The first value of a header, by its lower-case name.
  std::optional<std::string> header(std::string_view name) const;
};

class Engine;

class Transfer {
 public:
  struct State;  // shared with the engine thread; defined with the client

  // Bytes that may wait unread before the transfer pauses.
  static constexpr std::size_t kBufferLimit = 1 << 20;

  // Dropping the last hold on a transfer cancels it.
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Waits for the final response head (not 1xx, not a redirect being followed).
  Result<ResponseHead> head();
  // Waits until body bytes are there and takes them all (never more than about kBufferLimit);
  // empty at the end of the body. `spare` bytes of room are left at the end of the buffer, so a
  // caller can append to it without a copy.
  Result<std::vector<std::uint8_t>> read(std::size_t spare = 0);
  // Ends the transfer (closing its connection) and drops what it buffered; waits then give
  // "Request cancelled". Does nothing to a transfer that has finished.
  void cancel();
  // Whether the head has been taken by `head`.
  bool head_taken() const;

 private:
  friend class Client;
  explicit Transfer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the request. Fails with "builder error" texts for a request libcurl cannot carry (a
  // header that is not a token name and a single-line value, an address it cannot read).
  Result<std::shared_ptr<Transfer>> start(RequestSpec spec);
  // Transfers with a live libcurl handle (for tests: none once every request ended).
  std::size_t live_transfers() const;

 private:
  std::shared_ptr<Engine> engine_;
};

// The process's client, made at the first call and ended at exit.
Client& client();

}  // namespace dk::http
