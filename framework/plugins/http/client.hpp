// The web-request client under the http plugin: one libcurl multi handle driven by one thread of
// its own, whatever the number of requests. A request starts as soon as it is made; its response
// head and body are then taken by whoever holds the `Transfer`, the body piece by piece as it
// arrives. A body the reader does not keep up with pauses its transfer once `kBufferLimit` bytes
// wait, so a slow page never makes the program hold a whole download.
//
//     Client client;
//     auto transfer = client.start(std::move(spec));     // connecting already
//     auto head = (*transfer)->head();                   // waits for the final response head
//     while (auto piece = (*transfer)->read()) { if (piece->empty()) break; ... }
//
// Thread safety: `Client::start` and every `Transfer` member may be called from any thread; the
// waits block the calling thread only. Destroying the client ends every transfer still running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dk::framework::http {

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

struct RequestSpec {
  std::string method = "GET";
  std::string url;  // absolute http or https URL, already admitted by the caller's scope
  HeaderList headers;
  std::optional<std::vector<std::uint8_t>> body;
  // None: up to 10 redirects are followed; 0: none is.
  std::optional<std::uint32_t> max_redirections;
  std::optional<std::uint64_t> connect_timeout_ms;
  // Asked for every address a redirect leads to before it is requested; false ends the request
  // with the refusal `refusal(url)`.
  std::function<bool(const std::string& url)> redirect_allowed;
  std::function<std::string(const std::string& url)> refusal;
};

struct ResponseHead {
  long status = 0;
  std::string url;      // the address that answered, after redirects
  HeaderList headers;   // in arrival order, names in lower case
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

}  // namespace dk::framework::http
