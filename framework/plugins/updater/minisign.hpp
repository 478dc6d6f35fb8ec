// Minisign signatures (Ed25519 through libsodium), as the update packages carry them.
//
// The public-key setting is the Base64 text of a minisign public-key file: an "untrusted comment:"
// line, then the Base64 of "Ed", an 8-byte key id and the 32-byte key. A release's signature is the
// Base64 text of a minisign signature file: an "untrusted comment:" line; the Base64 of the
// algorithm ("ED": the BLAKE2b-512 digest of the file is signed, as minisign makes them by default;
// "Ed": the file itself, the older form), the key id and the 64-byte signature; a "trusted comment:"
// line; and the Base64 of the 64-byte signature of the signature bytes followed by that comment.
// A package is accepted only when the key ids match and both signatures verify.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/plugins/updater/error.hpp"

namespace dk::framework::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// From the setting's form (Base64 of the key file's text). Fails with "Invalid encoding" or
// "Unsupported algorithm".
Result<PublicKey> decode_public_key(std::string_view base64_text);
// From a release's "signature" (Base64 of the signature file's text). Same failures.
Result<Signature> decode_signature(std::string_view base64_text);

// Checks the file at `path` against the signature: "Incompatible key identifiers" when another key
// signed it, "Invalid signature" when the file's signature fails, "Invalid signature of the trusted
// comment" when the comment's does.
Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path);

}  // namespace dk::framework::updater::minisign
