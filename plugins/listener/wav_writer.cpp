#include "plugins/listener/wav_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace dk::listener {
namespace {

constexpr std::size_t kBufferSize = 8192;
// KSDATAFORMAT_SUBTYPE_PCM
constexpr uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_tag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

uint32_t size_field(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

}  // namespace

int32_t to_pcm24(float x) {
  if (std::isnan(x)) return 0;
  double clamped = std::clamp(static_cast<double>(x), -1.0, 1.0);
  return static_cast<int32_t>(clamped * 8388607.0);  // truncates toward zero
}

std::vector<uint8_t> wav_header(uint32_t data_bytes) {
  std::vector<uint8_t> h;
  h.reserve(kWavHeaderSize);
  put_tag(h, "RIFF");
  put32(h, data_bytes == 0 ? 0 : size_field(uint64_t{data_bytes} + kWavHeaderSize - 8));
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put32(h, 40);
  put16(h, 0xFFFE);           // WAVE_FORMAT_EXTENSIBLE
  put16(h, 2);                // channels
  put32(h, kWavRate);         // samples per second
  put32(h, 6 * kWavRate);     // byte rate
  put16(h, 6);                // block align
  put16(h, 24);               // bits per sample
  put16(h, 22);               // extension size
  put16(h, 24);               // valid bits
  put32(h, 3);                // front left | front right
  h.insert(h.end(), kPcmGuid, kPcmGuid + 16);
  put_tag(h, "data");
  put32(h, data_bytes);
  return h;
}

Result<std::unique_ptr<WavWriter>> WavWriter::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return std::unexpected(Error::io(std::strerror(errno)));
    uint8_t header[kWavHeaderSize];
    std::vector<uint8_t> ours = wav_header(0);
    bool matches = std::fread(header, 1, kWavHeaderSize, f) == kWavHeaderSize &&
                   std::memcmp(header, ours.data(), 4) == 0 &&
                   std::memcmp(header + 8, ours.data() + 8, 52) == 0 &&
                   std::memcmp(header + 60, ours.data() + 60, 4) == 0;
    if (!matches) {
      std::fclose(f);
      return std::unexpected(Error::other("existing file is not a recording of this format"));
    }
    // Trust the file length over the size field: an earlier run may have ended before finalising.
    std::fseek(f, 0, SEEK_END);
    long end = std::ftell(f);
    uint64_t data = end > static_cast<long>(kWavHeaderSize) ? static_cast<uint64_t>(end) - kWavHeaderSize : 0;
    data -= data % 6;
    std::fseek(f, static_cast<long>(kWavHeaderSize + data), SEEK_SET);
    return std::unique_ptr<WavWriter>(new WavWriter(f, data));
  }
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return std::unexpected(Error::io(std::strerror(errno)));
  // The header goes to the disk now: on a full disk the recording fails here, instead of leaving a
  // file too short to be a recording at all.
  auto header = wav_header(0);
  if (std::fwrite(header.data(), 1, header.size(), f) != header.size() || std::fflush(f) != 0) {
    const int err = errno;
    std::fclose(f);
    std::filesystem::remove(path, ec);
    return std::unexpected(Error::io(std::strerror(err)));
  }
  return std::unique_ptr<WavWriter>(new WavWriter(f, 0));
}

WavWriter::WavWriter(std::FILE* file, uint64_t existing_data_bytes) : file_(file), data_bytes_(existing_data_bytes) {
  buffer_.reserve(kBufferSize);
}

WavWriter::~WavWriter() { finalize(); }

void WavWriter::write_frame(float left, float right) {
  // After a failed write (a full disk) nothing more is taken: the frames would not be there to count.
  if (!file_ || !ok_) return;
  for (int32_t v : {to_pcm24(left), to_pcm24(right)}) {
    uint32_t u = static_cast<uint32_t>(v);
    buffer_.push_back(static_cast<uint8_t>(u));
    buffer_.push_back(static_cast<uint8_t>(u >> 8));
    buffer_.push_back(static_cast<uint8_t>(u >> 16));
  }
  data_bytes_ += 6;
  ++frames_;
  if (buffer_.size() + 6 > kBufferSize) flush_buffer();
  // Handed to the kernel, which keeps it through a killed process; a lost machine may still lose it.
  if (++frames_since_sizes_ >= kWavRate) {
    frames_since_sizes_ = 0;
    flush_buffer();
    if (ok_) write_sizes();
  }
}

void WavWriter::write_sizes() {
  const long end = static_cast<long>(kWavHeaderSize + data_bytes_);
  uint8_t sizes[4];
  auto write_at = [&](long offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) sizes[i] = static_cast<uint8_t>(value >> (8 * i));
    if (std::fseek(file_, offset, SEEK_SET) != 0 || std::fwrite(sizes, 1, 4, file_) != 4) ok_ = false;
  };
  write_at(4, size_field(data_bytes_ + kWavHeaderSize - 8));
  write_at(64, size_field(data_bytes_));
  if (std::fseek(file_, end, SEEK_SET) != 0 || std::fflush(file_) != 0) ok_ = false;
}

void WavWriter::flush_buffer() {
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) ok_ = false;
  buffer_.clear();
}

bool WavWriter::finalize() {
  if (!file_) return ok_;
  flush_buffer();
  if (!ok_) keep_whole_frames();
  write_sizes();
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

// After a failed write the sizes must describe what reached the file, not what was handed to it:
// the data is cut back to the whole frames on disk, so the header never claims bytes that are missing.
void WavWriter::keep_whole_frames() {
  std::fflush(file_);
  struct stat st {};
  if (::fstat(::fileno(file_), &st) != 0) return;
  const uint64_t on_disk = static_cast<uint64_t>(st.st_size) > kWavHeaderSize ? st.st_size - kWavHeaderSize : 0;
  const uint64_t whole = std::min(data_bytes_, on_disk - on_disk % 6);
  if (whole != on_disk) ::ftruncate(::fileno(file_), static_cast<off_t>(kWavHeaderSize + whole));
  data_bytes_ = whole;
}

}  // namespace dk::listener
