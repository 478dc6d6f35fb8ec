// A model file the user points the program at, read for its metadata before the library sees it.
#include <cstddef>
#include <cstdint>

#include "libs/sherpa/sherpa.hpp"
#include "tools/fuzz/scratch_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)dk::sherpa::check_sense_voice_model(dk::fuzz::scratch_file(data, size, ".onnx"));
  return 0;
}
