#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <iterator>
#include <limits>

#include "plugins/listener/wav_writer.hpp"

namespace dk::listener {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
int32_t sample_at(const std::vector<uint8_t>& b, std::size_t frame, int channel) {
  std::size_t at = kWavHeaderSize + frame * 6 + channel * 3;
  int32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16;
  return (v << 8) >> 8;
}

class WavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dk-wav-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST(WavSamples, ConversionTable) {
  struct {
    float in;
    int32_t out;
  } cases[] = {{0.5f, 4194303}, {2.0f, 8388607}, {-3.0f, -8388607}, {1.0f, 8388607},
               {-1.0f, -8388607}, {0.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 8388607}, {-1e-9f, 0}};
  for (const auto& c : cases) EXPECT_EQ(to_pcm24(c.in), c.out) << c.in;
}

TEST_F(WavTest, HeaderFieldsAndSizesAfterFinalise) {
  auto path = dir / "a.wav";
  auto opened = WavWriter::open(path);
  ASSERT_TRUE(opened) << opened.error().display();
  auto& w = *opened;
  for (int i = 0; i < 96000; ++i) w->write_frame(0.5f, -1.0f);
  ASSERT_TRUE(w->finalize());
  auto b = read_all(path);
  ASSERT_EQ(b.size(), 68u + 576000u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(le32(b, 4), 576060u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32(b, 16), 40u);
  EXPECT_EQ(b[20] | b[21] << 8, 0xFFFE);
  EXPECT_EQ(b[22], 2);
  EXPECT_EQ(le32(b, 24), 48000u);
  EXPECT_EQ(le32(b, 28), 288000u);
  EXPECT_EQ(b[32], 6);
  EXPECT_EQ(b[34], 24);
  EXPECT_EQ(b[36], 22);
  EXPECT_EQ(b[38], 24);
  EXPECT_EQ(le32(b, 40), 3u);
  EXPECT_EQ(std::string(b.begin() + 60, b.begin() + 64), "data");
  EXPECT_EQ(le32(b, 64), 576000u);
  EXPECT_EQ(sample_at(b, 0, 0), 4194303);
  EXPECT_EQ(sample_at(b, 95999, 1), -8388607);
}

TEST_F(WavTest, DestroyingAnOpenWriterFinalisesIt) {
  auto path = dir / "aborted.wav";
  {
    auto w = std::move(WavWriter::open(path).value());
    for (int i = 0; i < 10; ++i) w->write_frame(0.1f, 0.0f);
  }
  auto b = read_all(path);
  EXPECT_EQ(le32(b, 64), 60u);
  EXPECT_EQ(le32(b, 4), 120u);
}

// A process killed mid-recording never finalises: what is on the disk must already be a file whose
// sizes cover every whole second written, in a fresh file and in one appended to.
TEST_F(WavTest, SizesFollowTheRecordingEachSecond) {
  auto path = dir / "growing.wav";
  auto w = std::move(WavWriter::open(path).value());
  for (int i = 0; i < 72000; ++i) w->write_frame(0.25f, 0.0f);
  auto b = read_all(path);
  ASSERT_GE(b.size(), 68u + 288000u);
  EXPECT_EQ(le32(b, 64), 288000u);
  EXPECT_EQ(le32(b, 4), 288060u);
  EXPECT_EQ(sample_at(b, 47999, 0), to_pcm24(0.25f));
  for (int i = 0; i < 48000; ++i) w->write_frame(0.0f, -0.25f);
  EXPECT_EQ(le32(read_all(path), 64), 576000u);
  ASSERT_TRUE(w->finalize());

  auto again = std::move(WavWriter::open(path).value());
  for (int i = 0; i < 48000; ++i) again->write_frame(0.5f, 0.5f);
  b = read_all(path);
  EXPECT_EQ(le32(b, 64), 6u * 168000u);
  EXPECT_EQ(le32(b, 4), 6u * 168000u + 60u);
  again->write_frame(-0.5f, 0.0f);
  ASSERT_TRUE(again->finalize());
  b = read_all(path);
  ASSERT_EQ(b.size(), 68u + 6u * 168001u);
  // Frames after a size update land right after the earlier ones.
  EXPECT_EQ(sample_at(b, 119999, 1), to_pcm24(-0.25f));
  EXPECT_EQ(sample_at(b, 120000, 0), to_pcm24(0.5f));
  EXPECT_EQ(sample_at(b, 168000, 0), to_pcm24(-0.5f));
}

TEST_F(WavTest, AppendsToAnEarlierRecording) {
  auto path = dir / "same-id.wav";
  {
    auto w = std::move(WavWriter::open(path).value());
    w->write_frame(0.25f, 0.0f);
  }
  {
    auto opened = WavWriter::open(path);
    ASSERT_TRUE(opened) << opened.error().display();
    auto& w = *opened;
    w->write_frame(-0.25f, 0.5f);
  }
  auto b = read_all(path);
  EXPECT_EQ(le32(b, 64), 12u);
  EXPECT_EQ(sample_at(b, 0, 0), to_pcm24(0.25f));
  EXPECT_EQ(sample_at(b, 1, 0), to_pcm24(-0.25f));
  EXPECT_EQ(sample_at(b, 1, 1), to_pcm24(0.5f));
}

TEST_F(WavTest, AppendAfterAnUnfinalisedRunKeepsItsFrames) {
  auto path = dir / "crashed.wav";
  {
    auto header = wav_header(0);  // sizes still 0, as a run that never finalised leaves them
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(header.data()), header.size());
    f.write("\1\0\0\2\0\0", 6);
  }
  {
    auto opened = WavWriter::open(path);
    ASSERT_TRUE(opened) << opened.error().display();
    auto& w = *opened;
    w->write_frame(0.0f, 0.0f);
  }
  auto b = read_all(path);
  EXPECT_EQ(le32(b, 64), 12u);
  EXPECT_EQ(sample_at(b, 0, 0), 1);
}

TEST_F(WavTest, ForeignFileIsLeftUntouched) {
  auto path = dir / "notes.wav";
  {
    std::ofstream f(path, std::ios::binary);
    f << "this is not a recording of ours, but it is long enough to hold a header..........";
  }
  auto before = read_all(path);
  auto opened = WavWriter::open(path);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().display().empty());
  EXPECT_EQ(read_all(path), before);
}

// The disk filling up mid-recording (here a file size limit, which fails writes the same way): the
// header must describe the whole frames that reached the file, or players read past its end.
// Writes fail past `bytes` of a file (SIGXFSZ ignored) for the object's lifetime.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, handler_);
  }
  bool ok() const { return ok_; }

 private:
  void (*handler_)(int);
  rlimit before_{};
  bool ok_ = false;
};

TEST_F(WavTest, FullDiskLeavesAHeaderThatMatchesTheFile) {
  auto path = dir / "full.wav";
  auto opened = WavWriter::open(path);
  ASSERT_TRUE(opened) << opened.error().display();
  auto& w = *opened;
  bool finalised = true;
  {
    FileSizeLimit limit(kWavHeaderSize + 6 * 1000 + 4);  // room for 1,000 frames and part of one more
    ASSERT_TRUE(limit.ok());
    for (int i = 0; i < 20000; ++i) w->write_frame(0.5f, -0.5f);
    finalised = w->finalize();
  }
  EXPECT_FALSE(finalised);
  auto b = read_all(path);
  ASSERT_EQ(b.size(), kWavHeaderSize + 6000u);
  EXPECT_EQ(le32(b, 64), 6000u);
  EXPECT_EQ(le32(b, 4), b.size() - 8);
  EXPECT_EQ(sample_at(b, 999, 1), to_pcm24(-0.5f));
}

TEST_F(WavTest, NoRoomForTheHeaderLeavesNoFile) {
  auto path = dir / "none.wav";
  {
    FileSizeLimit limit(10);
    ASSERT_TRUE(limit.ok());
    auto opened = WavWriter::open(path);
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().display().empty());
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace dk::listener
