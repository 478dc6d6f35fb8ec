// The updater's requests: GET over https only (redirects included), on the program's HTTP client
// (libs/http/client.hpp). Failures read like the client's ("error sending request for url (...)");
// addresses in texts and logs never carry a password, and header values are never logged.
//
// Thread safety: `get` may run on several threads at once; each is a request of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/plugins/updater/error.hpp"

namespace dk::framework::updater {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestOptions {
  HeaderList headers;
  std::optional<std::chrono::milliseconds> timeout;  // the whole request
  std::optional<std::string> proxy;
  std::string ca_file;     // certificates trusted in place of the system's; empty: the system's
  std::string user_agent;  // unless a header sets one
};

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

// Whether `url` reads as an https address (as the client parses it).
bool is_https(std::string_view url);

// GET of `url` with "Accept: <accept>" unless the headers name one. `on_head` sees the final
// response's head and answers whether to read the body; `on_body` takes each piece and answers
// whether to go on. A transfer the callbacks stopped ends without an error of its own: the caller
// knows why it stopped.
Result<ResponseHead> get(std::string_view url, const RequestOptions& options, std::string_view accept,
                         const std::function<bool(const ResponseHead&)>& on_head,
                         const std::function<bool(const char* data, std::size_t size)>& on_body);

}  // namespace dk::framework::updater
