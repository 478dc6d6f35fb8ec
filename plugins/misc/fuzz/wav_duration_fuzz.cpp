// The header of a recording in the data folder, as `get_wav_duration` and the sound effects read it.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/misc/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)dk::misc::wav::read_header(std::span(data, size));
  return 0;
}
