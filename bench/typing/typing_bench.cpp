// Types a 1,000-character mixed text (Latin, accents, Greek, Cyrillic, CJK, emoji, punctuation)
// into a focused window of a private Xvfb and measures the time until the window has received all
// of it; then does the same with `xdotool type` when xdotool is installed. Prints both speeds, the
// ratio and whether each text arrived exactly.
#include "platform/linux/x11/testing/x11_testing.hpp"
#include "platform/linux/x11/text_typer.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using dk::x11::decode_utf8;

std::string mixed_text(std::size_t n) {
  const char* pieces[] = {"The quick brown fox ", "jumps over ", "déjà vu, naïve café; ", "Grüße aus Köln! ",
                          "日本語の文章を入力します。", "中文输入测试，", "Привет, мир. ", "Ωμέγα λ ",
                          "😀🎉✓ ", "x=1+2*3 ", "(42) "};
  std::u32string out;
  for (std::size_t i = 0; out.size() < n; ++i) out += decode_utf8(pieces[i % std::size(pieces)]);
  out.resize(n);
  return dk::x11::testing::encode_utf8(out);
}

struct Run {
  double call_seconds;      // until the typing call or command returned
  double received_seconds;  // until the window had every character (or the wait gave up)
  bool exact;
  std::size_t received;
};

// Runs `type` and waits until the window has `n` characters (or two minutes pass).
template <class F>
std::optional<Run> measure(const std::string& display, const std::string& text, F type) {
  dk::x11::testing::TextWindow window(display);
  if (!window.ready()) return std::nullopt;
  const std::size_t n = decode_utf8(text).size();
  const auto start = Clock::now();
  if (!type()) return std::nullopt;
  const auto returned = Clock::now();
  const std::string got = window.wait_for(n, std::chrono::minutes(2));
  const auto seconds = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
  return Run{seconds(returned), seconds(Clock::now()), got == text, decode_utf8(got).size()};
}

bool on_path(const char* tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    if (access((dirs.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// `xdotool type <text>` against the given display only.
bool xdotool_type(const std::string& display, const std::string& text) {
  std::string display_env = "DISPLAY=" + display;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
  }
  env.push_back(display_env.data());
  env.push_back(nullptr);
  std::string a0 = "xdotool", a1 = "type", a2 = "--", a3 = text;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, env.data()) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report(const char* who, std::size_t n, const Run& run) {
  std::printf("%-13s %zu characters: returned after %.3f s, window complete after %.3f s = %.1f characters/s; "
              "arrived exactly: %s (%zu received)\n",
              who, n, run.call_seconds, run.received_seconds, n / run.received_seconds, run.exact ? "yes" : "no",
              run.received);
}

}  // namespace

int main() {
  dk::x11::testing::Xvfb xvfb;
  if (!xvfb) {
    std::fprintf(stderr, "typing_bench: Xvfb could not be started\n");
    return 1;
  }
  const std::string text = mixed_text(1000);
  const std::size_t n = decode_utf8(text).size();
  dk::x11::TypeOptions options;
  options.display = xvfb.display().c_str();
  auto ours = measure(xvfb.display(), text, [&] {
    return dk::x11::type_text(text, options) == dk::x11::TypeResult::Typed;
  });
  if (!ours) {
    std::fprintf(stderr, "typing_bench: typing failed\n");
    return 1;
  }
  report("type_text", n, *ours);
  if (!on_path("xdotool")) {
    std::printf("xdotool is not installed: no reference run\n");
    return 0;
  }
  auto reference = measure(xvfb.display(), text, [&] { return xdotool_type(xvfb.display(), text); });
  if (!reference) {
    std::printf("xdotool type failed: no reference run\n");
    return 0;
  }
  report("xdotool type", n, *reference);
  // xdotool is given the benefit of the doubt: its command time, even when characters went missing.
  std::printf("speed ratio type_text / xdotool type: %.2f (type_text until the window is complete against "
              "xdotool's command time; target: at least 1)\n",
              reference->call_seconds / ours->received_seconds);
  return 0;
}
