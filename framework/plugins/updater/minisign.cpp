#include "framework/plugins/updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "libs/crypto/base64.hpp"

namespace dk::framework::updater::minisign {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::unexpected<Error> invalid_encoding() { return std::unexpected(Error{"Invalid encoding"}); }

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  auto decoded = crypto::base64::decode(trim(text));
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&decoded)) return std::move(*bytes);
  return std::nullopt;
}

// The key or signature file's text, from the Base64 form the settings and release answers carry.
std::optional<std::string> file_text(std::string_view base64_text) {
  auto bytes = base64(base64_text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from, std::size_t offset) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

// The whole file, mapped (for the older form, whose signature covers the bytes themselves).
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ == 0) {
      ok_ = true;
      return;
    }
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (at == MAP_FAILED) return;
    data_ = static_cast<const std::uint8_t*>(at);
    ok_ = true;
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return ok_; }
  const std::uint8_t* data() const { return data_ ? data_ : reinterpret_cast<const std::uint8_t*>(""); }
  std::size_t size() const { return size_; }

 private:
  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

// BLAKE2b-512 of the file, read in pieces.
std::optional<std::array<std::uint8_t, 64>> file_digest(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_text) {
  const auto text = file_text(base64_text);
  if (!text) return invalid_encoding();
  const auto lines = lines_of(*text);
  if (lines.size() < 2) return invalid_encoding();
  const auto bin = base64(lines[1]);
  if (!bin || bin->size() != 42) return invalid_encoding();
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return std::unexpected(Error{"Unsupported algorithm"});
  PublicKey key;
  copy_into(key.key_id, *bin, 2);
  copy_into(key.key, *bin, 10);
  return key;
}

Result<Signature> decode_signature(std::string_view base64_text) {
  const auto text = file_text(base64_text);
  if (!text) return invalid_encoding();
  const auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return invalid_encoding();
  const auto bin = base64(lines[1]);
  const auto global = base64(lines[3]);
  if (!bin || bin->size() != 74 || !global || global->size() != 64) return invalid_encoding();
  Signature sig;
  if ((*bin)[0] != 'E' || ((*bin)[1] != 'D' && (*bin)[1] != 'd'))
    return std::unexpected(Error{"Unsupported algorithm"});
  sig.prehashed = (*bin)[1] == 'D';
  copy_into(sig.key_id, *bin, 2);
  copy_into(sig.signature, *bin, 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path) {
  if (sodium_init() < 0) return std::unexpected(Error{"the signature library could not start"});
  if (key.key_id != signature.key_id) return std::unexpected(Error{"Incompatible key identifiers"});
  const std::unexpected<Error> unreadable(Error{"the downloaded package could not be read"});
  const std::unexpected<Error> invalid(Error{"Invalid signature"});
  if (signature.prehashed) {
    const auto digest = file_digest(path);
    if (!digest) return unreadable;
    if (crypto_sign_verify_detached(signature.signature.data(), digest->data(), digest->size(), key.key.data()) != 0)
      return invalid;
  } else {
    const MappedFile file(path);
    if (!file.ok()) return unreadable;
    if (crypto_sign_verify_detached(signature.signature.data(), file.data(), file.size(), key.key.data()) != 0)
      return invalid;
  }
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected(Error{"Invalid signature of the trusted comment"});
  return {};
}

}  // namespace dk::framework::updater::minisign
