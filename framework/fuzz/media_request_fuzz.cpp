// What any local user can send the media server before it looks at a file: the request head, the
// Host and token checks, and the Range header against a file's size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/asset_protocol.hpp"
#include "framework/media_request.hpp"

using namespace dk::framework;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto request = media_request::parse_head(text.substr(0, text.find("\r\n\r\n")));
  if (!request) return 0;
  const auto admitted = media_request::admit(*request, "127.0.0.1:4000", "0123456789abcdef0123456789abcdef");
  (void)media_request::has_token(request->one("connection").value_or(""), "close");
  for (std::uint64_t file_size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5'000'123}}) {
    const auto plan = asset_protocol::plan_range(request->one("range"), file_size, {1 << 20, 1 << 20});
    const bool past_the_end = plan.offset > file_size || plan.length > file_size - plan.offset;
    if (plan.kind != asset_protocol::RangeKind::Unsatisfiable && past_the_end) __builtin_trap();
  }
  if (admitted.status == 0 && (admitted.path.empty() || !admitted.path.is_absolute())) __builtin_trap();
  return 0;
}
