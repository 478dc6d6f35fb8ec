#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "framework/single_instance.hpp"

namespace fs = std::filesystem;
using namespace dk::framework::single_instance;
using namespace std::chrono_literals;

namespace {

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dk-single-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Collects the launches a listener receives.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Launch> launches;
    void add(Launch l) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(l));
      cv.notify_all();
    }
    bool wait_for(std::size_t n) {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, 10s, [&] { return launches.size() >= n; });
    }
  };

  fs::path dir_;
};

TEST_F(SingleInstance, SecondLaunchIsHandedToTheFirst) {
  Inbox inbox;
  auto first = claim(dir_, "app", Launch{{"dorrinkale"}, "/"});
  ASSERT_TRUE(first);
  first->start([&](Launch l) { inbox.add(std::move(l)); });

  const Launch second{{"dorrinkale", "zoverurevar://open/notification?event_id=42", "--x"}, "/home/me"};
  EXPECT_EQ(claim(dir_, "app", second), nullptr);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].args, second.args);
  EXPECT_EQ(inbox.launches[0].cwd, "/home/me");
  // The socket lets only its owner in.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "app.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// A raw connection to the socket at `path`, or -1.
int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(SingleInstance, MalformedMessagesAreIgnoredAndServingGoesOn) {
  Inbox inbox;
  auto first = claim(dir_, "app", Launch{{"a"}, "/"});
  ASSERT_TRUE(first);
  first->start([&](Launch l) { inbox.add(std::move(l)); });
  for (const char* junk : {"not json", "{\"args\": [1], \"cwd\": \"/\"}", "[]"}) {
    int fd = connect_to(first->socket_path());
    ASSERT_GE(fd, 0);
    ASSERT_GT(::send(fd, junk, std::strlen(junk), 0), 0);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // closed without an answer
    ::close(fd);
  }
  EXPECT_EQ(claim(dir_, "app", Launch{{"a", "b"}, "/"}), nullptr);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches.size(), 1u);
}

TEST_F(SingleInstance, SilentConnectionsDelayNoLaunchAndAreLetGo) {
  Inbox inbox;
  auto first = claim(dir_, "app", Launch{{"a"}, "/"});
  ASSERT_TRUE(first);
  first->start([&](Launch l) { inbox.add(std::move(l)); });
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(connect_to(first->socket_path()));
    ASSERT_GE(silent.back(), 0);
  }
  EXPECT_EQ(claim(dir_, "app", Launch{{"a", "b"}, "/"}), nullptr);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"a", "b"}));
  for (int fd : silent) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10'000), 1);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // dropped without an answer
    ::close(fd);
  }
}

TEST_F(SingleInstance, AfterTheFirstEndsTheNextLaunchTakesOver) {
  {
    auto first = claim(dir_, "app", Launch{{"a"}, "/"});
    ASSERT_TRUE(first);
    first->start([](Launch) {});
  }
  // A socket file left behind by a crash does not stand in the way either.
  { std::ofstream(dir_ / "app.sock") << "stale"; }
  auto next = claim(dir_, "app", Launch{{"a"}, "/"});
  EXPECT_TRUE(next);
}

TEST_F(SingleInstance, AnInstanceThatNeverAnswersIsAnError) {
  int lock = ::open((dir_ / "app.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(claim(dir_, "app", Launch{{"a"}, "/"}, 200), Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::close(lock);
}

TEST_F(SingleInstance, AnotherUserCannotHandALaunchOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  Inbox inbox;
  auto first = claim(dir_, "app", Launch{{"a"}, "/"});
  ASSERT_TRUE(first);
  first->start([&](Launch l) { inbox.add(std::move(l)); });
  ::chmod(first->socket_path().c_str(), 0666);  // only the peer check is left to refuse

  ::chmod((dir_ / "app.lock").c_str(), 0666);

  // As another user: the launch helper refuses a socket of someone else, and a raw, well-formed
  // message is refused by the listener.
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    try {
      if (claim(dir_, "app", Launch{{"a", "zoverurevar://x"}, "/"}, 500) == nullptr) ::_exit(4);
    } catch (const Error&) {
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir_ / "app.sock").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(5);
    const char msg[] = R"({"args":["a","zoverurevar://x"],"cwd":"/"})";
    [[maybe_unused]] auto sent = ::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    ::_exit(::recv(fd, buf, sizeof buf, 0) <= 0 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(inbox.mutex);
  EXPECT_TRUE(inbox.launches.empty());
}

TEST(RuntimeDir, ADirectoryOthersMayEnterIsNotUsed) {
  const fs::path open_dir = fs::temp_directory_path() / ("dk-open-" + std::to_string(::getpid()));
  fs::create_directories(open_dir);
  fs::permissions(open_dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  ::setenv("XDG_RUNTIME_DIR", open_dir.c_str(), 1);
  const fs::path chosen = runtime_dir();
  EXPECT_NE(chosen, open_dir);
  struct stat st {};
  ASSERT_EQ(::lstat(chosen.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
  fs::permissions(open_dir, fs::perms::owner_all);
  EXPECT_EQ(runtime_dir(), open_dir);
  fs::remove_all(open_dir);
}

}  // namespace
