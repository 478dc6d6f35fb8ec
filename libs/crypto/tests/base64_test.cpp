#include "libs/crypto/base64.hpp"

#include <gtest/gtest.h>

namespace dk::crypto::base64 {
namespace {

std::string decode_error(std::string_view text) {
  auto result = decode(text);
  auto* error = std::get_if<DecodeError>(&result);
  return error ? error->message : "<decoded>";
}

std::string decode_text(std::string_view text) {
  auto result = decode(text);
  auto* bytes = std::get_if<std::vector<std::uint8_t>>(&result);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<error>";
}

TEST(Base64, RoundTripsEveryRemainder) {
  const std::string data = "\x00\xff\x10 binary\x80";
  for (std::size_t n = 0; n <= data.size(); ++n) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::string encoded = encode(p, n);
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(decode_text(encoded), data.substr(0, n));
  }
  EXPECT_EQ(encode(reinterpret_cast<const std::uint8_t*>("\xfb\xff"), 2), "+/8=");
}

TEST(Base64, RefusesNonCanonicalInputWithExactTexts) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"QUI", "Invalid padding"},
      {"QQ", "Invalid padding"},
      {"Q", "Invalid input length: 1"},
      {"QUJDQ", "Invalid input length: 5"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QUJ!", "Invalid symbol 33, offset 3."},
      {"-_8=", "Invalid symbol 45, offset 0."},
      {"\xc3\xa9", "Invalid symbol 195, offset 0."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QUJD=", "Invalid symbol 61, offset 4."},
      {"QUE==", "Invalid symbol 61, offset 3."},
      {"QUI=x", "Invalid symbol 61, offset 3."},
      {"QUI=\n", "Invalid symbol 10, offset 4."},
      {"QU=I", "Invalid symbol 61, offset 2."},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.input), c.message) << c.input;
}

TEST(Base64, AcceptsCanonicalForms) {
  EXPECT_EQ(decode_text(""), "");
  EXPECT_EQ(decode_text("QUI="), "AB");
  EXPECT_EQ(decode_text("QQ=="), "A");
  EXPECT_EQ(decode_text("QUJDREVG"), "ABCDEF");
}

}  // namespace
}  // namespace dk::crypto::base64
