// What an update server answers: the release manifest, its version and date texts, and the minisign
// signature and key texts it carries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/plugins/updater/minisign.hpp"
#include "framework/plugins/updater/release.hpp"
#include "tools/fuzz/scratch_file.hpp"

namespace up = dk::framework::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto release = up::read_release(text, "linux-x86_64")) {
    if (release->package) {
      if (auto signature = up::minisign::decode_signature(release->package->signature)) {
        up::minisign::PublicKey key;
        key.key_id = signature->key_id;
        (void)up::minisign::verify_file(key, *signature, dk::fuzz::scratch_file(data, size));
      }
    }
  }
  (void)up::minisign::decode_public_key(text);
  (void)up::minisign::decode_signature(text);

  const auto a = up::parse_version(text);
  const auto half = text.substr(0, text.size() / 2);
  const auto b = up::parse_version(half);
  // Precedence is a strict order.
  if (a && b && up::newer(*a, *b) && up::newer(*b, *a)) __builtin_trap();
  if (a && up::newer(*a, *a)) __builtin_trap();
  (void)up::normalise_date(text);
  (void)up::fill_endpoint(text, "linux", "x86_64", half);
  return 0;
}
