#include "libs/sherpa/testing/speech_fixture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace dk::sherpa::testing {

bool run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<float> read_wav_mono16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, data.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v;
    std::memcpy(&v, data.data() + at, 2);
    return v;
  };
  if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
    return {};
  bool mono16 = false;
  for (size_t at = 12; at + 8 <= data.size();) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (data.compare(at, 4, "fmt ") == 0 && body + 16 <= data.size()) {
      mono16 = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
    } else if (data.compare(at, 4, "data") == 0 && mono16) {
      const size_t n = std::min<size_t>(size, data.size() - body) / 2;
      std::vector<float> out(n);
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(static_cast<int16_t>(u16(body + 2 * i))) / 32768.0f;
      return out;
    }
    at = body + size + (size & 1);
  }
  return {};
}

std::optional<Speech> make_speech(const std::string& dir, const std::vector<std::string>& texts,
                                  double gap_s) {
  const std::string silence = dir + "/silence.wav";
  // espeak-ng speaks at 22,050 Hz mono; the silence matches it so sox can join the files.
  if (!run_program({"sox", "-D", "-n", "-r", "22050", "-c", "1", "-b", "16", silence, "trim", "0",
                    std::to_string(gap_s)}))
    return std::nullopt;
  // No dither: the same texts give the same samples on every run, so results cannot wander.
  std::vector<std::string> join = {"sox", "-D", silence};
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string part = dir + "/utterance" + std::to_string(i) + ".wav";
    if (!run_program({"espeak-ng", "-v", "en", "-w", part, texts[i]})) return std::nullopt;
    join.push_back(part);
    join.push_back(silence);
  }
  Speech speech;
  speech.wav_path = dir + "/speech.wav";
  for (const char* arg : {"-r", "16000", "-c", "1", "-b", "16"}) join.push_back(arg);
  join.push_back(speech.wav_path);
  if (!run_program(join)) return std::nullopt;
  speech.samples = read_wav_mono16(speech.wav_path);
  if (speech.samples.empty()) return std::nullopt;
  return speech;
}

bool make_test_model(const std::string& path, const std::string& tokens,
                     const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   DK_FIXTURE_SOURCE_DIR "/tools/sensevoice_test_model/make_test_model.py",
                                   "--tokens", tokens, "--out", path};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_program(argv);
}

VadConfig engine_vad_config(const std::string& model) {
  VadConfig config;
  config.model = model;
  config.threshold = 0.3f;
  config.min_silence_duration = 0.2f;
  config.min_speech_duration = 0.2f;
  config.max_speech_duration = 15.0f;
  return config;
}

std::string make_temp_dir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix +
                     "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

}  // namespace dk::sherpa::testing
