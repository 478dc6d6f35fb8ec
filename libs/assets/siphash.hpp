// SipHash with 128-bit output (the reference "SipHash-c-d-128" construction), keyed by two 64-bit
// halves. The asset table's perfect hash uses SipHash-1-3; the round counts are parameters so the
// construction can be checked against the reference SipHash-2-4 vectors.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dk::assets {

struct Hash128 {
  std::uint64_t h1;
  std::uint64_t h2;
};

Hash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                   std::span<const std::uint8_t> data);

inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
  return siphash128(1, 3, k0, k1,
                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The three values the compress-hash-displace lookup takes from one key's hash.
struct PhfHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

inline PhfHashes phf_hashes(std::uint64_t hash_key, std::string_view key) {
  const Hash128 h = siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

// The slot a key with these hashes lands in, for displacement pair (d1, d2) and n entries.
inline std::uint32_t phf_slot(const PhfHashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t n) {
  return (d2 + h.f1 * d1 + h.f2) % n;  // unsigned arithmetic wraps modulo 2^32
}

}  // namespace dk::assets
