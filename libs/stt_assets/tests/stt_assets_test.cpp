#include "libs/stt_assets/stt_assets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace dk::stt_assets {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string as_string(std::span<const std::byte> data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

class SttAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "dk-stt-assets-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(SttAssetsTest, EmbeddedAssetsAreTheBuildInputs) {
  EXPECT_EQ(silero_vad_model().size(), 2327524u);
  EXPECT_EQ(as_string(silero_vad_model()), read_file(DK_TEST_VAD_FILE));
  EXPECT_EQ(as_string(sense_voice_tokens()), read_file(DK_TEST_TOKENS_FILE));

  // The token list's line format: "piece id" with id = line number from 0, every line ended.
  std::istringstream lines(as_string(sense_voice_tokens()));
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    const auto space = line.rfind(' ');
    ASSERT_NE(space, std::string::npos) << n;
    ASSERT_GT(space, 0u) << n;
    ASSERT_EQ(line.substr(space + 1), std::to_string(n));
    ++n;
  }
  EXPECT_EQ(n, 25055);
  EXPECT_EQ(as_string(sense_voice_tokens()).substr(0, 20), "<unk> 0\n<s> 1\n</s> 2");
  EXPECT_EQ(as_string(sense_voice_tokens()).back(), '\n');
}

TEST_F(SttAssetsTest, WritesOnceThenReusesTheFile) {
  for (auto [write, name, asset] :
       {std::tuple{&write_silero_vad_to_temp, kSileroVadFileName, silero_vad_model()},
        std::tuple{&write_sense_voice_tokens_to_temp, kTokensFileName, sense_voice_tokens()}}) {
    SCOPED_TRACE(name);
    auto first = write();
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_EQ(first.value(), (dir_ / name).string());
    EXPECT_EQ(read_file(first.value()), as_string(asset));
    struct stat before, after;
    ASSERT_EQ(::stat(first.value().c_str(), &before), 0);
    auto second = write();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second.value(), first.value());
    ASSERT_EQ(::stat(second.value().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
  }
  // Nothing but the two assets is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(SttAssetsTest, OnlyTheSizeDecides) {
  const std::string asset = as_string(sense_voice_tokens());
  struct Case {
    const char* name;
    std::string content;
    bool kept;
  };
  const Case cases[] = {
      {"same size, other content: kept", std::string(asset.size(), 'x'), true},
      {"one byte short: rewritten", asset.substr(1), false},
      {"one byte long: rewritten", asset + "x", false},
      {"empty: rewritten", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / kTokensFileName;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    auto written = write_sense_voice_tokens_to_temp();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(read_file(path), c.kept ? c.content : asset);
  }
}

TEST_F(SttAssetsTest, ADirectoryInTheWayIsAnError) {
  fs::create_directory(dir_ / kSileroVadFileName);
  auto written = write_silero_vad_to_temp();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "Is a directory (os error 21)");
  // The temporary file is cleaned up.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SttAssetsTest, AMissingDirectoryIsAnError) {
  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  auto written = write_silero_vad_to_temp();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "No such file or directory (os error 2)");
}

TEST_F(SttAssetsTest, APlantedLinkIsReplacedNotFollowed) {
  // Another user's link at the asset's name, pointing at a file of the asset's size.
  const fs::path victim = dir_ / "victim";
  const std::string original(silero_vad_model().size(), 'v');
  std::ofstream(victim, std::ios::binary) << original;
  fs::create_symlink(victim, dir_ / kSileroVadFileName);

  auto written = write_silero_vad_to_temp();
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(fs::is_symlink(written.value()));
  EXPECT_EQ(read_file(written.value()), as_string(silero_vad_model()));
  EXPECT_EQ(read_file(victim), original);
}

TEST_F(SttAssetsTest, AFileOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's file";
  const fs::path path = dir_ / kTokensFileName;
  std::ofstream(path, std::ios::binary) << std::string(sense_voice_tokens().size(), 'p');
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  auto written = write_sense_voice_tokens_to_temp();
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(read_file(path), as_string(sense_voice_tokens()));
}

TEST_F(SttAssetsTest, TemporaryDirectoryChoice) {
  ::setenv("TMPDIR", "/some/dir", 1);
  EXPECT_EQ(temp_dir().value(), "/some/dir");
  ::unsetenv("TMPDIR");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(temp_dir().value(), "/run/user/1234");

  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string fallback = temp_dir().value();
  EXPECT_TRUE(fallback.starts_with("/tmp/dorrinkale-" + std::to_string(::geteuid()))) << fallback;
}

}  // namespace
}  // namespace dk::stt_assets
