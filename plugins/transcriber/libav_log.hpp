// FFmpeg's own log output (av_log) carried into our logger.
#pragma once

#include <string_view>

namespace dk::transcriber {

// Installs the bridge once per process; later calls only bring FFmpeg's own level filter in line
// with the logger's current filter. FFmpeg then writes through our
// logger under "libav::mp3", "libav::wav" or "libav::pcm" for those demuxers and decoders and
// "libav::core" for everything else, so the logger's filter decides what is shown.
void install_libav_log_bridge();

// The target for an FFmpeg component named `item` ("mp3float", "wav", "pcm_s16le", "mov,mp4,...").
std::string_view libav_log_target(std::string_view item);

}  // namespace dk::transcriber
