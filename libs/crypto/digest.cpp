#include "libs/crypto/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace dk::crypto {
namespace {

// OpenSSL frees its state in an exit handler by default, while threads of ours may still end (and
// run OpenSSL's per-thread clean-up) after it: the process exits without waiting for busy threads.
// Its state is left to the system instead. This runs before main, ahead of any other OpenSSL user.
[[maybe_unused]] const bool kOpenSslWithoutExitHandler =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::string_view data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  // EVP_Digest only fails when the algorithm is unavailable, which a working OpenSSL never is for
  // these two; an exception beats a silently wrong key or fingerprint.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    throw std::runtime_error("digest unavailable");
  }
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) { return digest<32>(EVP_sha256(), data); }

std::string md5_hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest<16>(EVP_md5(), data)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace dk::crypto
