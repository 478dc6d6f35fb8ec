#include "libs/crypto/aes.hpp"

#include <gtest/gtest.h>

#include <set>

#include "libs/crypto/base64.hpp"

namespace dk::crypto::aes {
namespace {

std::string ok(const Result<std::string>& result) {
  if (!result) {
    ADD_FAILURE() << result.error().to_string();
    return {};
  }
  return *result;
}

std::string failure(const Result<std::string>& result) {
  return result ? "<succeeded>" : result.error().to_string();
}

constexpr std::array<std::uint8_t, kNonceSize> kCountingNonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Records made once with Python's `cryptography` AESGCM under SHA-256 of the pass phrase.
TEST(Aes, MatchesRecordsOfAnIndependentImplementation) {
  const std::string text = "Grüße aus Dorrinkale, 你好";
  const std::string record =
      "AAECAwQFBgcICQoLlmuTsPSoLBKv3YwNvlQ8bExPFL1SUNEceofcJRGS/1ypXjTbgnd2FYgrcEPg1g==";
  EXPECT_EQ(ok(encrypt_with_nonce(text, "fixture pass phrase", kCountingNonce)), record);
  EXPECT_EQ(ok(decrypt(record, "fixture pass phrase")), text);
  EXPECT_EQ(ok(encrypt_with_nonce("", "", kCountingNonce)), "AAECAwQFBgcICQoLckPBi61B/HfYrBr92bzlHg==");
}

TEST(Aes, RoundTripsWithFreshNonces) {
  const std::string empty = ok(encrypt(""));
  EXPECT_EQ(empty.size(), 40u);
  EXPECT_EQ(ok(decrypt(empty)), "");

  std::set<std::string> records;
  for (int i = 0; i < 4; ++i) {
    const std::string record = ok(encrypt("{\"fp\":\"abc\"}"));
    EXPECT_EQ(ok(decrypt(record)), "{\"fp\":\"abc\"}");
    records.insert(record);
  }
  EXPECT_EQ(records.size(), 4u);
}

TEST(Aes, NoSecretMeansTheDefaultPassPhraseAndEmptyIsAPassPhrase) {
  EXPECT_EQ(default_secret().size(), 33u);
  const std::string with_default = ok(encrypt("payload"));
  EXPECT_EQ(ok(decrypt(with_default, default_secret())), "payload");
  EXPECT_EQ(failure(decrypt(with_default, "")), "decryption failed: invalid key or corrupted data");
  const std::string with_empty = ok(encrypt("payload", ""));
  EXPECT_EQ(failure(decrypt(with_empty)), "decryption failed: invalid key or corrupted data");
  EXPECT_EQ(ok(decrypt(with_empty, "")), "payload");
}

TEST(Aes, ShortOrMalformedRecordsAreInvalidFormat) {
  const std::string record27 = base64::encode(std::vector<std::uint8_t>(27, 7));
  EXPECT_EQ(record27.size(), 36u);
  EXPECT_EQ(failure(decrypt(record27)), "invalid format: data too short");
  EXPECT_EQ(failure(decrypt("")), "invalid format: data too short");

  std::string unpadded = ok(encrypt("x"));  // 29 bytes: one padding symbol
  ASSERT_EQ(unpadded.back(), '=');
  unpadded.pop_back();
  EXPECT_EQ(failure(decrypt(unpadded)), "invalid format: Invalid padding");
  EXPECT_EQ(failure(decrypt("AAAA AAAA")), "invalid format: Invalid symbol 32, offset 4.");
}

TEST(Aes, AnyChangedByteFailsAuthentication) {
  const std::string record = ok(encrypt("integrity"));
  auto decoded = std::get<std::vector<std::uint8_t>>(base64::decode(record));
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    auto altered = decoded;
    altered[i] ^= 0x01;
    EXPECT_EQ(failure(decrypt(base64::encode(altered))),
              "decryption failed: invalid key or corrupted data")
        << "byte " << i;
  }
  decoded.pop_back();
  EXPECT_EQ(failure(decrypt(base64::encode(decoded))),
            "decryption failed: invalid key or corrupted data");
}

TEST(Aes, OpenedBytesMustBeUtf8) {
  const std::string record = ok(encrypt("ok\xe2\x82", "k"));
  EXPECT_EQ(failure(decrypt(record, "k")),
            "invalid format: incomplete utf-8 byte sequence from index 2");
}

}  // namespace
}  // namespace dk::crypto::aes
