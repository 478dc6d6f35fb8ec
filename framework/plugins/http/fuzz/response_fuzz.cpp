// Whatever a web server answers (status line, headers, chunked or plain bodies, event streams) as the
// http plugin hands it to the page: the response record, then the body piece by piece.
//
// Input: one byte that says where the answer is split into two writes, then the raw answer.
#include <cstddef>
#include <cstdint>

#include "framework/app.hpp"
#include "framework/plugins/http/http.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "tools/fuzz/raw_server.hpp"

using namespace dk::framework;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static dk::fuzz::RawServer server;
  static const std::shared_ptr<App> app = AppBuilder().plugin(resources::init()).plugin(http::init()).build();
  if (size == 0) return 0;
  server.set_from(data, size);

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
