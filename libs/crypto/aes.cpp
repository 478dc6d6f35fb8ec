#include "libs/crypto/aes.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "libs/crypto/base64.hpp"
#include "libs/crypto/digest.hpp"
#include "libs/text/utf8.hpp"
#include "libs/tracing-config/debug.hpp"

#ifndef DK_DEFAULT_SECRET_HEX
#error "DK_DEFAULT_SECRET_HEX must be defined by the build"
#endif

namespace dk::crypto {

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::EncryptionFailed: return "encryption failed: " + detail_;
    case Kind::DecryptionFailed: return "decryption failed: " + detail_;
    case Kind::InvalidFormat: return "invalid format: " + detail_;
  }
  return detail_;
}

std::string debug_repr(const Error& error) {
  const char* name = error.kind() == Error::Kind::EncryptionFailed   ? "EncryptionFailed"
                     : error.kind() == Error::Kind::DecryptionFailed ? "DecryptionFailed"
                                                                     : "InvalidFormat";
  return debug::Tuple(name).field(error.detail()).finish();
}

namespace aes {
namespace {

// GCM can encrypt at most 2^36 - 32 bytes under one nonce.
constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 36) - 32;
// EVP calls take an int length.
constexpr std::size_t kUpdateStep = std::size_t{1} << 30;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string decode_hex(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  }
  return out;
}

std::array<std::uint8_t, 32> derive_key(std::optional<std::string_view> secret) {
  return sha256(secret ? *secret : default_secret());
}

std::unexpected<Error> encryption_failed() {
  return std::unexpected(Error(Error::Kind::EncryptionFailed, "aead::Error"));
}
std::unexpected<Error> decryption_failed() {
  return std::unexpected(Error(Error::Kind::DecryptionFailed, "invalid key or corrupted data"));
}
std::unexpected<Error> invalid_format(std::string detail) {
  return std::unexpected(Error(Error::Kind::InvalidFormat, std::move(detail)));
}

}  // namespace

std::string_view default_secret() {
  static const std::string secret = decode_hex(DK_DEFAULT_SECRET_HEX);
  return secret;
}

Result<std::string> encrypt_with_nonce(std::string_view plaintext, std::optional<std::string_view> secret,
                                       const std::array<std::uint8_t, kNonceSize>& nonce) {
  if (plaintext.size() > kMaxPlaintext) return encryption_failed();
  const auto key = derive_key(secret);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    return encryption_failed();
  }
  std::vector<std::uint8_t> record(kNonceSize + plaintext.size() + kTagSize);
  std::copy(nonce.begin(), nonce.end(), record.begin());
  std::size_t written = kNonceSize;
  for (std::size_t done = 0; done < plaintext.size();) {
    const std::size_t step = std::min(kUpdateStep, plaintext.size() - done);
    int out_len = 0;
    if (EVP_EncryptUpdate(ctx.get(), record.data() + written, &out_len,
                          reinterpret_cast<const unsigned char*>(plaintext.data() + done),
                          static_cast<int>(step)) != 1) {
      return encryption_failed();
    }
    written += static_cast<std::size_t>(out_len);
    done += step;
  }
  int final_len = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), record.data() + written, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          record.data() + written + final_len) != 1) {
    return encryption_failed();
  }
  return base64::encode(record);
}

Result<std::string> encrypt(std::string_view plaintext, std::optional<std::string_view> secret) {
  std::array<std::uint8_t, kNonceSize> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return encryption_failed();
  return encrypt_with_nonce(plaintext, secret, nonce);
}

Result<std::string> decrypt(std::string_view encrypted, std::optional<std::string_view> secret) {
  auto decoded = base64::decode(encrypted);
  if (auto* error = std::get_if<base64::DecodeError>(&decoded)) {
    return invalid_format(error->message);
  }
  const auto& record = std::get<std::vector<std::uint8_t>>(decoded);
  if (record.size() < kNonceSize + kTagSize) return invalid_format("data too short");
  const auto key = derive_key(secret);
  const std::size_t cipher_len = record.size() - kNonceSize - kTagSize;
  const std::uint8_t* cipher = record.data() + kNonceSize;
  // The tag is handed over as a mutable pointer by OpenSSL's interface; copy it out of the record.
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy_n(cipher + cipher_len, kTagSize, tag.begin());

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), record.data()) != 1) {
    return decryption_failed();
  }
  std::string plain(cipher_len, '\0');
  std::size_t written = 0;
  for (std::size_t done = 0; done < cipher_len;) {
    const std::size_t step = std::min(kUpdateStep, cipher_len - done);
    int out_len = 0;
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                          &out_len, cipher + done, static_cast<int>(step)) != 1) {
      return decryption_failed();
    }
    written += static_cast<std::size_t>(out_len);
    done += step;
  }
  int final_len = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                          &final_len) != 1) {
    return decryption_failed();
  }
  if (auto error = text::utf8_error(plain)) return invalid_format(*error);
  return plain;
}

}  // namespace aes
}  // namespace dk::crypto
