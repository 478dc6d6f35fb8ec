#include "plugins/misc/wav.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

namespace dk::misc::wav {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The tail shared by the sub-format GUIDs of PCM and IEEE float in an extensible header.
constexpr std::array<std::uint8_t, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

Error ill_formed(const char* detail) { return Error{std::string("Ill-formed WAVE file: ") + detail}; }
Error unsupported() { return Error{"The wave format of the file is not supported."}; }

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// A byte source: `read` fills exactly `n` bytes, or reports the end (nullopt error = end of data).
struct Source {
  std::function<std::optional<Error>(std::uint8_t* out, std::size_t n, bool& ended)> read;
  std::function<std::optional<Error>(std::uint64_t n, bool& ended)> skip;
  std::uint64_t position = 0;
};

Result<Header> parse(Source& src) {
  auto take = [&](std::uint8_t* out, std::size_t n, const char* at_end) -> std::optional<Error> {
    bool ended = false;
    if (auto error = src.read(out, n, ended)) return error;
    if (ended) return ill_formed(at_end);
    src.position += n;
    return std::nullopt;
  };

  std::uint8_t riff[12];
  if (auto e = take(riff, 12, "unexpected end of file")) return std::unexpected(*e);
  if (std::memcmp(riff, "RIFF", 4) != 0) return std::unexpected(ill_formed("no RIFF tag found"));
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return std::unexpected(ill_formed("no WAVE tag found"));

  std::optional<Header> header;
  for (;;) {
    std::uint8_t chunk[8];
    bool ended = false;
    if (auto error = src.read(chunk, 8, ended)) return std::unexpected(*error);
    if (ended) return std::unexpected(ill_formed(header ? "no data chunk found" : "no fmt chunk found"));
    src.position += 8;
    const std::uint32_t size = u32(chunk + 4);

    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > 4096) return std::unexpected(ill_formed("invalid fmt chunk size"));
      std::array<std::uint8_t, 4098> fmt{};
      if (auto e = take(fmt.data(), size + (size & 1), "unexpected end of file")) return std::unexpected(*e);
      Header h;
      std::uint16_t tag = u16(&fmt[0]);
      h.channels = u16(&fmt[2]);
      h.sample_rate = u32(&fmt[4]);
      h.block_align = u16(&fmt[12]);
      h.bits_per_sample = u16(&fmt[14]);
      if (tag == kFormatExtensible) {
        if (size < 40) return std::unexpected(ill_formed("invalid fmt chunk size"));
        if (std::memcmp(&fmt[26], kGuidTail.data(), kGuidTail.size()) != 0) return std::unexpected(unsupported());
        tag = u16(&fmt[24]);
      }
      if (h.channels == 0) return std::unexpected(ill_formed("number of channels is zero"));
      if (h.bits_per_sample == 0 || h.block_align == 0 || h.block_align % h.channels != 0) {
        return std::unexpected(ill_formed("invalid block_align"));
      }
      if (h.bits_per_sample > (h.block_align / h.channels) * 8) {
        return std::unexpected(ill_formed("bits per sample is larger than the sample container"));
      }
      if (tag == kFormatPcm) {
        h.format = SampleFormat::Int;
        if (h.bits_per_sample > 32) return std::unexpected(unsupported());
      } else if (tag == kFormatFloat) {
        h.format = SampleFormat::Float;
        if (h.bits_per_sample != 32) return std::unexpected(unsupported());
      } else {
        return std::unexpected(unsupported());
      }
      header = h;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!header) return std::unexpected(ill_formed("no fmt chunk found before the data chunk"));
      header->data_offset = src.position;
      header->data_size = size;
      return *header;
    } else {
      const std::uint64_t skip = std::uint64_t{size} + (size & 1);
      if (auto error = src.skip(skip, ended)) return std::unexpected(*error);
      if (ended) return std::unexpected(ill_formed("unexpected end of file"));
      src.position += skip;
    }
  }
}

}  // namespace

std::uint32_t Header::sample_count() const { return data_size / (block_align / channels); }
std::uint32_t Header::frame_count() const { return sample_count() / channels; }

Result<Header> read_header(std::span<const std::uint8_t> bytes) {
  Source src;
  src.read = [&](std::uint8_t* out, std::size_t n, bool& ended) -> std::optional<Error> {
    if (src.position + n > bytes.size()) {
      ended = true;
      return std::nullopt;
    }
    std::memcpy(out, bytes.data() + src.position, n);
    return std::nullopt;
  };
  src.skip = [&](std::uint64_t n, bool& ended) -> std::optional<Error> {
    ended = src.position + n > bytes.size();
    return std::nullopt;
  };
  return parse(src);
}

Result<Header> read_header_from_fd(int fd) {
  Source src;
  src.read = [fd](std::uint8_t* out, std::size_t n, bool& ended) -> std::optional<Error> {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::read(fd, out + done, n - done);
      if (got < 0) {
        if (errno == EINTR) continue;
        return Error{os_error_text(errno)};
      }
      if (got == 0) {
        ended = true;
        return std::nullopt;
      }
      done += static_cast<std::size_t>(got);
    }
    return std::nullopt;
  };
  src.skip = [fd](std::uint64_t n, bool& ended) -> std::optional<Error> {
    if (::lseek(fd, static_cast<off_t>(n), SEEK_CUR) < 0) return Error{os_error_text(errno)};
    // A chunk that runs past the end shows when the next read finds nothing.
    ended = false;
    return std::nullopt;
  };
  return parse(src);
}

std::uint64_t duration_ms(const Header& header) {
  const double ms = static_cast<double>(header.frame_count()) / static_cast<double>(header.sample_rate) * 1000.0;
  if (std::isnan(ms) || ms <= 0) return 0;
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

Result<std::uint64_t> file_duration_ms(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    return std::unexpected(Error{"WAV file not found"});
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error{os_error_text(errno)});
  auto header = read_header_from_fd(fd);
  ::close(fd);
  if (!header) return std::unexpected(header.error());
  return duration_ms(*header);
}

std::string canonical_header(std::uint16_t channels, std::uint32_t sample_rate, std::uint16_t bits_per_sample,
                             std::uint32_t data_size) {
  std::string h;
  auto put16 = [&](std::uint16_t v) { h += static_cast<char>(v & 0xFF), h += static_cast<char>(v >> 8); };
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const std::uint16_t block_align = static_cast<std::uint16_t>(channels * (bits_per_sample / 8));
  h += "RIFF";
  put32(36 + data_size);
  h += "WAVEfmt ";
  put32(16);
  put16(kFormatPcm);
  put16(channels);
  put32(sample_rate);
  put32(sample_rate * block_align);
  put16(block_align);
  put16(bits_per_sample);
  h += "data";
  put32(data_size);
  return h;
}

}  // namespace dk::misc::wav
