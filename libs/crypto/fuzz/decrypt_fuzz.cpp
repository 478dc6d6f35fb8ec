// What a page may hand decrypt_string: any text as the Base64 record, any pass phrase; and the
// round trip of a text through encryption.
//
// Input: one byte n, then n bytes of pass phrase (n = 255: the build's default), then the text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/crypto/aes.hpp"
#include "libs/crypto/base64.hpp"
#include "libs/text/utf8.hpp"

namespace aes = dk::crypto::aes;
namespace base64 = dk::crypto::base64;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<std::string_view> secret;
  if (data[0] != 255) {
    const std::size_t n = std::min<std::size_t>(data[0], input.size());
    secret = input.substr(0, n);
    input.remove_prefix(n);
  }

  // Whatever it is given, a successful decryption answers valid UTF-8.
  if (const auto plain = aes::decrypt(input, secret); plain && dk::text::utf8_error(*plain)) __builtin_trap();

  // Decoding is strict: what it takes is the one encoding of what it gives.
  const auto decoded = base64::decode(input);
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&decoded); bytes && base64::encode(*bytes) != input)
    __builtin_trap();

  // A text comes back as it went in, under its own pass phrase only, and one changed character of
  // the record is refused.
  if (!dk::text::utf8_error(input)) {
    const std::array<std::uint8_t, aes::kNonceSize> nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto sealed = aes::encrypt_with_nonce(input, secret, nonce);
    if (!sealed) __builtin_trap();
    const auto opened = aes::decrypt(*sealed, secret);
    if (!opened || *opened != input) __builtin_trap();
    const std::string other = secret ? std::string(*secret) + "x" : std::string("x");
    if (aes::decrypt(*sealed, other)) __builtin_trap();
    std::string changed = *sealed;
    const std::size_t at = input.size() % (changed.size() - 2);  // not the padding
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    if (aes::decrypt(changed, secret)) __builtin_trap();
  }
  return 0;
}
