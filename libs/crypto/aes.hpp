// String encryption: a text becomes Base64(nonce[12] | AES-256-GCM ciphertext | tag[16]) and back.
// The key is the SHA-256 digest of a pass phrase: the caller's, or the build's default pass phrase.
//
// Thread safety: stateless; callable from any thread at the same time (nonces come from OpenSSL's
// per-thread generator).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dk::crypto {

class Error {
 public:
  enum class Kind { EncryptionFailed, DecryptionFailed, InvalidFormat };

  Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The display text: the variant's prefix followed by the detail.
  std::string to_string() const;

 private:
  Kind kind_;
  std::string detail_;
};

std::string debug_repr(const Error& error);

template <class T>
using Result = std::expected<T, Error>;

namespace aes {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// `secret` empty means the default pass phrase; an empty text is a pass phrase like any other.
Result<std::string> encrypt(std::string_view plaintext, std::optional<std::string_view> secret = std::nullopt);
Result<std::string> decrypt(std::string_view encrypted, std::optional<std::string_view> secret = std::nullopt);

// Encryption with a nonce chosen by the caller; only for known-answer checks. Never reuse a nonce
// under one key in real use.
Result<std::string> encrypt_with_nonce(std::string_view plaintext, std::optional<std::string_view> secret,
                                       const std::array<std::uint8_t, kNonceSize>& nonce);

// The build's default pass phrase.
std::string_view default_secret();

}  // namespace aes
}  // namespace dk::crypto
