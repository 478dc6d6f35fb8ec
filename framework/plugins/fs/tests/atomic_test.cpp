// Whole-file writes replace the file atomically: readers and a second writer running at the same
// time see only whole files, and a writer killed halfway leaves the old content.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "framework/plugins/fs/files.hpp"
#include "framework/plugins/fs/tests/fixture.hpp"

namespace dk::framework::fs::testing {
namespace {

class Atomic : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dk-fs-atomic-XXXXXX";
    dir_ = stdfs::path(::mkdtemp(tmpl));
    target_ = Target{dir_ / "dk_recordings.json", (dir_ / "dk_recordings.json").string()};
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  static std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  std::size_t temporaries() const {
    std::size_t n = 0;
    for (const auto& e : stdfs::directory_iterator(dir_)) n += e.path().extension() == ".tmp";
    return n;
  }

  stdfs::path dir_;
  Target target_;
};

TEST_F(Atomic, ReadersAndASecondWriterSeeOnlyWholeFiles) {
  // Two writers replace the file with contents of different lengths while a reader reads it.
  const std::string a(300 * 1024, 'a'), b(500 * 1024, 'b');
  ASSERT_TRUE(write_whole(target_, bytes(a), {}));
  std::atomic<int> writers_left{2};
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 25; ++i)
      if (!write_whole(target_, bytes(content), {})) ++failures;
    --writers_left;
  };
  std::thread first(writer, a), second(writer, b);
  int reads = 0, torn = 0;
  while (writers_left > 0 || reads < 10) {
    const std::string seen = slurp(target_.real);
    ++reads;
    if (seen != a && seen != b) ++torn;
  }
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  const std::string last = slurp(target_.real);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(temporaries(), 0u);
}

TEST_F(Atomic, AWriterKilledHalfwayLeavesTheOldContent) {
  const std::string old = R"([{"id":"1"}])";
  put(target_.real, old);
  const std::string replacement(1024 * 1024, 'n');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The kernel kills the writer when its file passes 64 KiB: in the middle of the new content.
    const rlimit no_core{0, 0}, size{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &size);
    ::signal(SIGXFSZ, SIG_DFL);
    (void)write_whole(target_, bytes(replacement), {});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not stopped halfway";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_TRUE(slurp(target_.real) == old) << "the old content is gone";
  EXPECT_EQ(temporaries(), 1u);  // the half-written new file, beside and apart from the target
}

}  // namespace
}  // namespace dk::framework::fs::testing
