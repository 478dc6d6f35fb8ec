#include "libs/assets/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace dk::assets {
namespace {

std::array<std::uint8_t, 16> bytes_of(const Hash128& h) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(h.h1 >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(h.h2 >> (8 * i));
  }
  return out;
}

// The reference implementation's SipHash-2-4-128 vectors: key 00..0f, messages 00..(n-1).
TEST(SipHash, MatchesReference128BitVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::vector<std::pair<std::size_t, std::array<std::uint8_t, 16>>> cases{
      {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
      {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
  };
  for (const auto& [length, expected] : cases) {
    std::vector<std::uint8_t> message(length);
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(bytes_of(siphash128(2, 4, k0, k1, message)), expected) << "length " << length;
  }
}

TEST(SipHash, OneThreeDiffersFromTwoFourAndDependsOnEveryByteAndKey) {
  const std::string_view text = "/assets/index-PN142-Dd.js";
  const Hash128 a = siphash13_128(0, 42, text);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const Hash128 b = siphash128(2, 4, 0, 42, bytes);
  EXPECT_NE(a.h1, b.h1);
  EXPECT_NE(a.h1, siphash13_128(0, 43, text).h1);
  EXPECT_NE(a.h1, siphash13_128(0, 42, "/assets/index-PN142-Dd.jS").h1);
  // Lengths that straddle the 8-byte block boundary are distinct inputs.
  EXPECT_NE(siphash13_128(0, 1, std::string_view("\0\0\0\0\0\0\0", 7)).h1,
            siphash13_128(0, 1, std::string_view("\0\0\0\0\0\0\0\0", 8)).h1);
}

}  // namespace
}  // namespace dk::assets
