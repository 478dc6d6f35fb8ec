// The program's one logger: leveled records with a target, spans and structured fields, written to
// standard output. Records made before `init_once` (or a test's `install_for_testing`) are dropped.
//
// Thread safety: every function may be called from any thread. Never call from a real-time audio
// callback: writing takes a lock and formats text.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dk::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// One `name=value` pair of a record or span. The value is already rendered (see debug.hpp for the
// structured debug form of records).
struct Field {
  std::string name;
  std::string value;
};

// The audio-decoding library's targets, always limited to errors.
inline constexpr std::string_view kDecoderTargets[] = {"libav::core", "libav::mp3", "libav::wav",
                                                       "libav::pcm"};

// A parsed filter: directives of the form `level`, `target` or `target=level`, comma separated.
class Filter {
 public:
  // Returns false (and leaves `out` untouched) when the text is not a valid filter as a whole.
  static bool parse(std::string_view text, Filter& out);
  void add(std::string target, Level level);
  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through.
  Level max_level() const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;
};

// Builds the filter the program runs with from the filter variable's value (null when unset).
Filter build_filter(const char* env_value);
// Colour is on unless NO_COLOR holds a non-empty value.
bool colour_from_env(const char* no_color_value);

// Installs the process-wide logger from RUST_LOG and NO_COLOR; later calls do nothing.
void init_once();

// For tests: replaces the installed logger (output goes to `sink`, one line per call, no newline).
void install_for_testing(Filter filter, bool colour, std::function<void(std::string_view)> sink);
void uninstall_for_testing();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, const char* file, int line, std::string_view message,
           const std::vector<Field>& fields = {});

// A span: while alive, records written on this thread show it (name and fields) before the target.
class Span {
 public:
  explicit Span(std::string name, std::vector<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool active_;
};

}  // namespace dk::log

// Each source file names its target once: `DK_LOG_TARGET("dorrinkale::listener");`
#define DK_LOG_TARGET(t) [[maybe_unused]] static constexpr std::string_view dk_log_target_ = t

#define DK_LOG(level, ...)                                                                    \
  do {                                                                                        \
    if (::dk::log::enabled(level, dk_log_target_))                                           \
      ::dk::log::write(level, dk_log_target_, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
  } while (0)
// With structured fields: DK_LOG_F(level, {{"name", value}}, "message {}", arg)
#define DK_LOG_F(level, fields, ...)                                                                  \
  do {                                                                                                \
    if (::dk::log::enabled(level, dk_log_target_))                                                   \
      ::dk::log::write(level, dk_log_target_, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__), fields); \
  } while (0)
#define DK_ERROR(...) DK_LOG(::dk::log::Level::Error, __VA_ARGS__)
#define DK_WARN(...) DK_LOG(::dk::log::Level::Warn, __VA_ARGS__)
#define DK_INFO(...) DK_LOG(::dk::log::Level::Info, __VA_ARGS__)
#define DK_DEBUG(...) DK_LOG(::dk::log::Level::Debug, __VA_ARGS__)
#define DK_TRACE(...) DK_LOG(::dk::log::Level::Trace, __VA_ARGS__)
