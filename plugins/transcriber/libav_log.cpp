#include "plugins/transcriber/libav_log.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

#include "libs/tracing-config/log.hpp"

namespace dk::transcriber {
namespace {

using log::Level;

Level level_of(int av_level) {
  if (av_level <= AV_LOG_ERROR) return Level::Error;  // panic and fatal included
  if (av_level <= AV_LOG_WARNING) return Level::Warn;
  if (av_level <= AV_LOG_INFO) return Level::Info;
  if (av_level <= AV_LOG_DEBUG) return Level::Debug;  // verbose included
  return Level::Trace;
}

std::string_view item_of(void* avcl) {
  if (avcl == nullptr) return {};
  const AVClass* cls = *static_cast<const AVClass**>(avcl);
  if (cls == nullptr) return {};
  const char* name = cls->item_name != nullptr ? cls->item_name(avcl) : cls->class_name;
  return name != nullptr ? std::string_view(name) : std::string_view();
}

void bridge(void* avcl, int av_level, const char* fmt, va_list args) {
  if (av_level <= AV_LOG_QUIET) return;
  const Level level = level_of(av_level);
  const std::string_view item = item_of(avcl);
  const std::string_view target = libav_log_target(item);
  if (!log::enabled(level, target)) return;
  char line[1024];
  int print_prefix = 0;
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(nullptr, av_level, fmt, copy, line, sizeof line, &print_prefix);
  va_end(copy);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return;
  std::string message = item.empty() ? std::string(text) : std::string(item) + ": " + std::string(text);
  log::write(level, target, __FILE__, __LINE__, message);
}

// The most verbose FFmpeg level any of our targets lets through, so FFmpeg does not format what
// would be dropped anyway.
int av_level_for_filter() {
  const std::pair<Level, int> levels[] = {{Level::Trace, AV_LOG_TRACE}, {Level::Debug, AV_LOG_DEBUG},
                                          {Level::Info, AV_LOG_INFO},   {Level::Warn, AV_LOG_WARNING},
                                          {Level::Error, AV_LOG_ERROR}};
  for (const auto& [level, av] : levels) {
    for (std::string_view target : log::kDecoderTargets)
      if (log::enabled(level, target)) return av;
  }
  return AV_LOG_QUIET;
}

}  // namespace

std::string_view libav_log_target(std::string_view item) {
  if (item.starts_with("mp3")) return log::kDecoderTargets[1];
  if (item.starts_with("wav")) return log::kDecoderTargets[2];
  if (item.starts_with("pcm_")) return log::kDecoderTargets[3];
  return log::kDecoderTargets[0];
}

void install_libav_log_bridge() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(bridge); });
  // The logger may have been replaced since (tests do), so the level follows it on every call.
  av_log_set_level(av_level_for_filter());
}

}  // namespace dk::transcriber
