// Signatures made at test time by Debian's minisign, checked through libsodium.
#include "framework/plugins/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "framework/plugins/updater/testing/fixtures.hpp"
#include "libs/testing/temp_dir.hpp"

namespace dk::framework::updater {
namespace {

using dk::testing::TempDir;
using testing::SigningKey;

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.path() / "package.tar.gz";
    std::ofstream(file, std::ios::binary) << std::string(100000, 'x') << "end";
  }
  Result<void> verify(const SigningKey& key, const std::string& signature) {
    auto pk = minisign::decode_public_key(key.pubkey());
    if (!pk) return std::unexpected(pk.error());
    auto sig = minisign::decode_signature(signature);
    if (!sig) return std::unexpected(sig.error());
    return minisign::verify_file(*pk, *sig, file);
  }
  static std::string error_of(const Result<void>& r) { return r ? "<verified>" : r.error().message; }

  TempDir dir;
  std::filesystem::path file;
  SigningKey key{dir.path(), "release"};
};

TEST_F(Minisign, BothSignatureFormsVerify) {
  const std::string prehashed = key.sign(file);
  EXPECT_TRUE(minisign::decode_signature(prehashed)->prehashed);
  EXPECT_EQ(error_of(verify(key, prehashed)), "<verified>");
  const std::string legacy = key.sign(file, true);
  EXPECT_FALSE(minisign::decode_signature(legacy)->prehashed);
  EXPECT_EQ(error_of(verify(key, legacy)), "<verified>");
  EXPECT_EQ(minisign::decode_signature(prehashed)->trusted_comment, "timestamp:1700000000");
}

TEST_F(Minisign, RefusalsNameTheirCause) {
  const std::string signature = key.sign(file);
  const std::string legacy = key.sign(file, true);
  SigningKey other(dir.path(), "other");
  EXPECT_EQ(error_of(verify(other, signature)), "Incompatible key identifiers");
  EXPECT_EQ(error_of(verify(key, testing::with_changed_comment(signature))),
            "Invalid signature of the trusted comment");
  std::ofstream(file, std::ios::binary | std::ios::app) << "!";  // one byte more
  EXPECT_EQ(error_of(verify(key, signature)), "Invalid signature");
  EXPECT_EQ(error_of(verify(key, legacy)), "Invalid signature");

  EXPECT_EQ(minisign::decode_public_key("").error().message, "Invalid encoding");
  EXPECT_EQ(minisign::decode_public_key("bm90IGEga2V5").error().message, "Invalid encoding");  // "not a key"
  EXPECT_EQ(minisign::decode_signature(key.pubkey()).error().message, "Invalid encoding");
}

}  // namespace
}  // namespace dk::framework::updater
