// A media file the user hands to file transcription, decoded through FFmpeg and resampled.
//
// Input: one byte that picks the file's extension (the container probe's hint), then the file.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "plugins/transcriber/decode.hpp"
#include "tools/fuzz/scratch_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kExtensions[] = {".wav", ".mp3", ".flac", ".ogg", ".m4a", ".mkv", ".webm", ".aac", ".bin"};
  if (size == 0) return 0;
  const char* extension = kExtensions[data[0] % std::size(kExtensions)];
  const std::atomic<bool> cancel{false};
  (void)dk::transcriber::decode_audio_file(dk::fuzz::scratch_file(data + 1, size - 1, extension), cancel);
  return 0;
}
