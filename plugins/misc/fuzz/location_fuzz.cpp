// What the location service may answer: the whole response through the lookup, and its body alone
// through the reader.
//
// Input: one byte that says where the answer is split into two writes, then the raw answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/misc/location.hpp"
#include "tools/fuzz/raw_server.hpp"

namespace {

void check(const dk::misc::Result<dk::misc::LocationInfo>& info) {
  if (info && info->region != (info->country == "CN" ? "mainland" : "overseas")) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static dk::fuzz::RawServer server;
  static const bool confined = (server.take_all_requests(), true);
  static const dk::http::Timeouts timeouts{std::chrono::seconds(5), std::chrono::seconds(5),
                                           std::chrono::seconds(10)};
  (void)confined;
  server.set_from(data, size);
  check(dk::misc::get_user_location(server.url("/base/support/location"), timeouts));

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto blank = text.find("\r\n\r\n");
  check(dk::misc::parse_location(blank == std::string_view::npos ? text : text.substr(blank + 4)));
  return 0;
}
