// Reading the header of a WAV file: the format, and where and how long its sample data is.
//
// Thread safety: pure functions over their own inputs; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "plugins/misc/error.hpp"

namespace dk::misc::wav {

enum class SampleFormat { Int, Float };

struct Header {
  SampleFormat format = SampleFormat::Int;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t block_align = 0;
  std::uint64_t data_offset = 0;  // where the sample data starts in the file
  std::uint32_t data_size = 0;    // as the header declares it

  // Samples over all channels: the data size over the bytes per sample.
  std::uint32_t sample_count() const;
  // Whole frames: the sample count over the channel count.
  std::uint32_t frame_count() const;
};

// Failures read "Ill-formed WAVE file: <detail>", "The wave format of the file is not supported.", or
// the system's text for a read error.
Result<Header> read_header(std::span<const std::uint8_t> bytes);
Result<Header> read_header_from_fd(int fd);

// frames / rate * 1000 in double precision, truncated toward zero and saturated to 64 bits.
std::uint64_t duration_ms(const Header& header);

// The duration of a WAV file in milliseconds; "WAV file not found" when the path names nothing (or
// holds a NUL byte). Only the header is read.
Result<std::uint64_t> file_duration_ms(const std::string& path);

// A canonical 44-byte header for uncompressed integer PCM.
std::string canonical_header(std::uint16_t channels, std::uint32_t sample_rate, std::uint16_t bits_per_sample,
                             std::uint32_t data_size);

}  // namespace dk::misc::wav
