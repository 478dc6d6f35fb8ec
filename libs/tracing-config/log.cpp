#include "libs/tracing-config/log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace dk::log {
namespace {

struct Logger {
  Filter filter;
  bool colour = true;
  std::function<void(std::string_view)> sink;  // empty: standard output
};

std::mutex g_mutex;  // guards g_logger's replacement and output
std::shared_ptr<const Logger> g_logger;
std::atomic<bool> g_installed{false};
std::atomic<int> g_max_level{0};

struct SpanEntry {
  std::string name;
  std::vector<Field> fields;
};
thread_local std::vector<SpanEntry> t_spans;

std::shared_ptr<const Logger> current() {
  std::lock_guard lock(g_mutex);
  return g_logger;
}

bool parse_level(std::string_view s, Level& out) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"off", Level::Off},     {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info},   {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (auto [name, level] : names) {
    if (lower == name) {
      out = level;
      return true;
    }
  }
  return false;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A directive's target matches a record's target when it is the same module path or a parent of it.
bool target_matches(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
    default: return "";
  }
}

void append_fields(std::string& out, const std::vector<Field>& fields, bool leading_space) {
  bool first = true;
  for (const auto& f : fields) {
    if (!first || leading_space) out += ' ';
    first = false;
    out += f.name;
    out += '=';
    out += f.value;
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    default: return "OFF";
  }
}

bool Filter::parse(std::string_view text, Filter& out) {
  Filter parsed;
  std::string_view rest = text;
  while (true) {
    auto comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    if (!item.empty()) {
      auto eq = item.find('=');
      Level level;
      if (eq == std::string_view::npos) {
        if (parse_level(item, level)) {
          parsed.add("", level);
        } else if (valid_target(item)) {
          parsed.add(std::string(item), Level::Trace);
        } else {
          return false;
        }
      } else {
        auto target = trim(item.substr(0, eq));
        auto lvl = trim(item.substr(eq + 1));
        if (!valid_target(target) || !parse_level(lvl, level)) return false;
        parsed.add(std::string(target), level);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  out = std::move(parsed);
  return true;
}

void Filter::add(std::string target, Level level) {
  // A later directive for the same target replaces the earlier one.
  std::erase_if(directives_, [&](const Directive& d) { return d.target == target; });
  directives_.push_back({std::move(target), level});
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (target_matches(d.target, target) && (!best || d.target.size() > best->target.size())) best = &d;
  }
  if (!best) return false;
  return level != Level::Off && static_cast<int>(level) <= static_cast<int>(best->level);
}

Level Filter::max_level() const {
  Level max = Level::Off;
  for (const auto& d : directives_) max = std::max(max, d.level);
  return max;
}

Filter build_filter(const char* env_value) {
  Filter filter;
  if (!env_value || !Filter::parse(env_value, filter)) {
    filter = Filter();
    filter.add("", Level::Info);
  }
  for (auto target : kDecoderTargets) filter.add(std::string(target), Level::Error);
  return filter;
}

bool colour_from_env(const char* no_color_value) { return !(no_color_value && *no_color_value); }

namespace {
void install(Filter filter, bool colour, std::function<void(std::string_view)> sink) {
  auto logger = std::make_shared<Logger>();
  g_max_level.store(static_cast<int>(filter.max_level()));
  logger->filter = std::move(filter);
  logger->colour = colour;
  logger->sink = std::move(sink);
  std::lock_guard lock(g_mutex);
  g_logger = std::move(logger);
  g_installed.store(true);
}
}  // namespace

void init_once() {
  if (g_installed.load()) return;
  install(build_filter(std::getenv("RUST_LOG")), colour_from_env(std::getenv("NO_COLOR")), {});
}


void install_for_testing(Filter filter, bool colour, std::function<void(std::string_view)> sink) {
  install(std::move(filter), colour, std::move(sink));
}

void uninstall_for_testing() {
  std::lock_guard lock(g_mutex);
  g_logger.reset();
  g_installed.store(false);
  g_max_level.store(0);
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  auto logger = current();
  return logger && logger->filter.enabled(level, target);
}

void write(Level level, std::string_view target, const char* file, int line, std::string_view message,
           const std::vector<Field>& fields) {
  auto logger = current();
  if (!logger || !logger->filter.enabled(level, target)) return;
  const bool c = logger->colour;
  std::string out;
  out.reserve(128 + message.size());
  if (c) out += "\x1b[2m";
  out += timestamp();
  if (c) out += "\x1b[0m";
  out += ' ';
  auto name = level_name(level);
  if (name.size() < 5) out.append(5 - name.size(), ' ');
  if (c) out += level_colour(level);
  out += name;
  if (c) out += "\x1b[0m";
  out += ' ';
  for (const auto& span : t_spans) {
    if (c) out += "\x1b[1m";
    out += span.name;
    if (c) out += "\x1b[0m";
    if (!span.fields.empty()) {
      out += '{';
      append_fields(out, span.fields, false);
      out += '}';
    }
    out += ": ";
  }
  if (c) out += "\x1b[2m";
  out += target;
  out += ": ";
  out += file;
  out += ':';
  out += std::to_string(line);
  out += ':';
  if (c) out += "\x1b[0m";
  out += ' ';
  out += message;
  append_fields(out, fields, !message.empty());
  if (logger->sink) {
    logger->sink(out);
    return;
  }
  out += '\n';
  std::lock_guard lock(g_mutex);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

Span::Span(std::string name, std::vector<Field> fields) : active_(true) {
  t_spans.push_back({std::move(name), std::move(fields)});
}

Span::~Span() {
  if (active_ && !t_spans.empty()) t_spans.pop_back();
}

}  // namespace dk::log
