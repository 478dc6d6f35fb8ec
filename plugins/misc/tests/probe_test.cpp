#include "plugins/misc/probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "libs/testing/temp_dir.hpp"

namespace dk::misc {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(OnlineProbe, ClassifiesPingOutput) {
  const std::pair<const char*, PingLine> cases[] = {
      {"PING 1.1.1.1 (1.1.1.1) 56(84) bytes of data.", PingLine::Skip},
      {"64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=12.3 ms", PingLine::Reply},
      {"64 bytes from 1.1.1.1: icmp_seq=2 ttl=57 time=123 ms", PingLine::Reply},
      {"64 bytes from 1.1.1.1: icmp_seq=0 ttl=57 time=9.871 ms", PingLine::Reply},
      {"no answer yet for icmp_seq=1", PingLine::Timeout},
      {"Request timeout for icmp_seq 0", PingLine::Timeout},
      {"From 10.0.0.1 icmp_seq=1 Destination Host Unreachable", PingLine::Skip},
      {"ping: connect: Network is unreachable", PingLine::Skip},
      {"time=fast ms", PingLine::Skip},
      {"", PingLine::Skip},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(classify_ping_line(line), kind) << line;
}

class StubPing : public ::testing::Test {
 protected:
  // A stand-in for ping: a shell script that prints `output` and then behaves as `tail`.
  std::string stub(const std::string& output, const std::string& tail = "sleep 30") {
    const std::string path = dir / "ping";
    testing::write_file(path, "#!/bin/sh\necho \"$@\" \"LANG=$LANG LC_ALL=$LC_ALL\" > " + (dir / "args") +
                                  "\nprintf '" + output + "'\n" + tail + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  bool probe(const std::string& program, std::chrono::milliseconds deadline = 10s) {
    const auto started = std::chrono::steady_clock::now();
    const bool online = is_online({program, "127.0.0.1", deadline});
    elapsed = std::chrono::steady_clock::now() - started;
    return online;
  }
  TempDir dir;
  std::chrono::steady_clock::duration elapsed{};
};

TEST_F(StubPing, FirstResultDecidesAndStopsTheTool) {
  const std::string header = "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\\n";
  EXPECT_TRUE(probe(stub(header + "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=150 ms\\n")));
  EXPECT_LT(elapsed, 5s);
  EXPECT_EQ(testing::read_file(dir / "args"), "-O -i 1 127.0.0.1 LANG=C LC_ALL=C\n");
  EXPECT_FALSE(probe(stub(header + "no answer yet for icmp_seq=1\\n64 bytes from x: time=1.0 ms\\n")));
  EXPECT_LT(elapsed, 5s);
  EXPECT_FALSE(probe(stub("Request timeout for icmp_seq 0\\n")));
}

TEST_F(StubPing, OfflineWhenTheToolEndsIsSilentOrMissing) {
  EXPECT_FALSE(probe(stub("PING 127.0.0.1\\n", "exit 2")));
  EXPECT_LT(elapsed, 5s);
  EXPECT_FALSE(probe(stub("PING 127.0.0.1\\n"), 300ms));
  EXPECT_LT(elapsed, 5s);
  EXPECT_FALSE(probe(dir / "no-such-ping"));
  EXPECT_LT(elapsed, 1s);
}

}  // namespace
}  // namespace dk::misc
