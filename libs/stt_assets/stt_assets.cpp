#include "libs/stt_assets/stt_assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libs/text/utf8.hpp"
#include "libs/utils/private_dir.hpp"

// Defined by the generated embedding unit.
extern "C" {
extern const unsigned char dk_stt_silero_vad_data[];
extern const unsigned long long dk_stt_silero_vad_size;
extern const unsigned char dk_stt_tokens_data[];
extern const unsigned long long dk_stt_tokens_size;
}

namespace dk::stt_assets {
namespace {

std::unexpected<Error> io_error(int code) {
  return std::unexpected(Error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"));
}

std::unexpected<Error> io_error(int code, const std::string& why) {
  return std::unexpected(Error(why + " (os error " + std::to_string(code) + ")"));
}

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::span<const std::byte> silero_vad_model() {
  return {reinterpret_cast<const std::byte*>(dk_stt_silero_vad_data),
          static_cast<size_t>(dk_stt_silero_vad_size)};
}

std::span<const std::byte> sense_voice_tokens() {
  return {reinterpret_cast<const std::byte*>(dk_stt_tokens_data),
          static_cast<size_t>(dk_stt_tokens_size)};
}

Result<std::string> temp_dir() {
  if (const char* dir = env("TMPDIR")) return std::string(dir);
  if (const char* dir = env("XDG_RUNTIME_DIR")) return std::string(dir);
  auto dir = utils::private_dir_under("/tmp");
  if (!dir) return io_error(dir.error().value());
  return dir->string();
}

Result<std::string> write_asset(const std::string& dir, const char* name,
                                std::span<const std::byte> data) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;

  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      static_cast<unsigned long long>(st.st_size) == data.size())
    return text::utf8_lossy(path);

  std::string tmp = path.substr(0, path.size() - std::strlen(name)) + "." + name + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  if (!write_all(fd, data)) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return io_error(err);
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return io_error(err);
  }
  return text::utf8_lossy(path);
}

Result<std::string> write_silero_vad_to_temp() {
  auto dir = temp_dir();
  if (!dir) return std::unexpected(dir.error());
  return write_asset(dir.value(), kSileroVadFileName, silero_vad_model());
}

Result<std::string> write_sense_voice_tokens_to_temp() {
  auto dir = temp_dir();
  if (!dir) return std::unexpected(dir.error());
  return write_asset(dir.value(), kTokensFileName, sense_voice_tokens());
}

}  // namespace dk::stt_assets
