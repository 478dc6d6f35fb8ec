#include "framework/media_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/asset_protocol.hpp"
#include "framework/context.hpp"
#include "libs/text/percent.hpp"

using namespace dk::framework;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A file's bytes: not repeating within a range, so a body from the wrong offset shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

std::string encoded(const fs::path& path) {
  std::string out;
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One client connection, blocking, with a deadline on every read.
class Client {
 public:
  explicit Client(std::uint16_t port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) error_ = errno;
  }
  ~Client() { ::close(fd_); }
  int error() const { return error_; }

  void send(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }
  // Sends whether or not the server still listens.
  void trickle(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

  // Reads one response; a HEAD's carries no body whatever its Content-Length says.
  std::optional<Response> read(bool head = false) {
    Response out;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    std::string lines = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    out.status = std::stoi(lines.substr(9, 3));
    for (std::size_t at = lines.find("\r\n"); at != std::string::npos;) {
      const std::size_t next = lines.find("\r\n", at + 2);
      const std::string line = lines.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      std::string name = line.substr(0, line.find(':'));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers[name] = line.substr(line.find(':') + 2);
      at = next;
    }
    const std::size_t length = head ? 0 : std::stoull(out.headers.at("content-length"));
    while (buffer_.size() < length)
      if (!fill()) return std::nullopt;
    out.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return out;
  }

  std::optional<Response> get(const std::string& request, bool head = false) {
    send(request);
    return read(head);
  }

  // Whether the server closed the connection (waits a little for it).
  bool at_end() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) return false;
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  int error_ = 0;
  std::string buffer_;
};

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dk-media-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dirs_ = BaseDirs::under(root_, "zid.avedozidiri");
    fs::create_directories(dirs_.app_data() / "recordings" / "folder");
    fs::create_directories(root_ / "outside");
    wav_ = dirs_.app_data() / "recordings" / "rec 1.wav";
    bytes_ = pattern(5'000'123);
    std::ofstream(wav_, std::ios::binary) << bytes_;
    std::ofstream(root_ / "outside" / "secret.wav") << "secret";
    fs::create_symlink(root_ / "outside" / "secret.wav", dirs_.app_data() / "recordings" / "link.wav");
    server_ = std::make_unique<MediaServer>(asset_protocol::scope_check(builtin_context().asset_protocol_scope, dirs_),
                                            limits_);
    const std::string base = server_->base_url();
    host_ = "127.0.0.1:" + std::to_string(server_->port());
    token_ = base.substr(base.size() - 33, 32);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(root_);
  }

  std::string request(const std::string& method, const std::string& target, const std::string& extra = "",
                      std::optional<std::string> host = std::nullopt) {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host.value_or(host_) + "\r\n" + extra + "\r\n";
  }
  std::string target(const fs::path& path) { return "/" + token_ + "/" + encoded(path); }

  fs::path root_;
  BaseDirs dirs_ = BaseDirs::under("/nonexistent", "x");
  fs::path wav_;
  std::string bytes_;
  MediaServer::Limits limits_;
  std::unique_ptr<MediaServer> server_;
  std::string host_, token_;
};

TEST_F(MediaServerTest, ServesTheFileWholeAndByRange) {
  ASSERT_EQ(server_->base_url(), "http://" + host_ + "/" + token_ + "/");
  const std::string size = std::to_string(bytes_.size());
  struct Case {
    const char* range;
    int status;
    std::size_t offset, length;
  };
  const std::size_t n = bytes_.size();
  const Case cases[] = {
      {nullptr, 200, 0, n},
      {"bytes=100-199", 206, 100, 100},
      // Long bounded ranges come in parts of a mebibyte (the client asks for the rest); open ones
      // run to the end of the file.
      {"bytes=0-4999999", 206, 0, 1 << 20},
      {"bytes=1000-", 206, 1000, n - 1000},
      {"bytes=4999000-", 206, 4'999'000, n - 4'999'000},
      {"bytes=-500", 206, n - 500, 500},
      {"bytes=4999999-99999999", 206, 4'999'999, n - 4'999'999},
      {"bytes=9-3", 200, 0, n},  // not a range: ignored
  };
  Client client(server_->port());
  for (const Case& c : cases) {
    const std::string label = c.range ? c.range : "(none)";
    const auto got = client.get(request("GET", target(wav_), c.range ? std::string("Range: ") + c.range + "\r\n" : ""));
    ASSERT_TRUE(got) << label;
    EXPECT_EQ(got->status, c.status) << label;
    EXPECT_EQ(got->header("content-type"), "audio/wav") << label;
    EXPECT_EQ(got->header("accept-ranges"), "bytes") << label;
    EXPECT_EQ(got->header("content-length"), std::to_string(c.length)) << label;
    EXPECT_TRUE(got->body == bytes_.substr(c.offset, c.length)) << label;
    if (c.status == 206) {
      EXPECT_EQ(got->header("content-range"),
                "bytes " + std::to_string(c.offset) + "-" + std::to_string(c.offset + c.length - 1) + "/" + size)
          << label;
    }
  }

  const auto beyond = client.get(request("GET", target(wav_), "Range: bytes=" + size + "-\r\n"));
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(beyond->header("content-range"), "bytes */" + size);

  // A HEAD tells the size and sends nothing: the next answer on the connection starts cleanly.
  const auto head = client.get(request("HEAD", target(wav_)), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), size);
  const auto after = client.get(request("GET", target(wav_), "Range: bytes=0-3\r\n"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, bytes_.substr(0, 4));
}

// WebKit's media source takes the start of an open range plus the answer's Content-Length for the
// size of the file. Its requests around a seek near the end: the whole file, left after a little;
// the tail; then the part before the tail, from where the first answer was left (its on-disk buffer
// filling the gap), left too. Every answer must give the real size, or the player takes the file
// for ending before the place it plays.
TEST_F(MediaServerTest, AnOpenRangeTellsTheSizeOfTheFileAsTheMediaSourceReadsIt) {
  const std::size_t n = bytes_.size();
  const auto size_told = [&](const std::optional<std::size_t> from) {
    Client client(server_->port());
    const std::string range = from ? "Range: bytes=" + std::to_string(*from) + "-\r\n" : "";
    const auto got = client.get(request("GET", target(wav_), range), true);
    if (!got) return std::string("no answer");
    return std::to_string(from.value_or(0) + std::stoull(got->header("content-length")));
  };
  EXPECT_EQ(size_told(std::nullopt), std::to_string(n));
  EXPECT_EQ(size_told(n - 3000), std::to_string(n));
  EXPECT_EQ(size_told(262'144), std::to_string(n));
}

TEST_F(MediaServerTest, RefusesWithoutTouchingAFile) {
  const fs::path recordings = dirs_.app_data() / "recordings";
  const std::string good = target(wav_);
  struct Case {
    const char* what;
    std::string text;
    int status;
  };
  const Case cases[] = {
      {"wrong token", request("GET", "/" + std::string(32, '0') + "/" + encoded(wav_)), 404},
      {"token one short", request("GET", "/" + token_.substr(0, 31) + "/" + encoded(wav_)), 404},
      {"no token", request("GET", "/" + encoded(wav_)), 404},
      {"token alone", request("GET", "/" + token_), 404},
      {"a query", request("GET", good + "?x=1"), 404},
      {"absolute form", request("GET", "http://" + host_ + good), 404},
      {"host by name", request("GET", good, "", "localhost:" + std::to_string(server_->port())), 403},
      {"host without port", request("GET", good, "", "127.0.0.1"), 403},
      {"rebound name", request("GET", good, "", "evil.example:" + std::to_string(server_->port())), 403},
      {"no host", "GET " + good + " HTTP/1.1\r\n\r\n", 403},
      {"two hosts", request("GET", good, "Host: " + host_ + "\r\n"), 403},
      {"POST", request("POST", good, "Content-Length: 0\r\n"), 405},
      {"PUT", request("PUT", good), 405},
      {"OPTIONS", request("OPTIONS", good), 405},
      {"a body on GET", request("GET", good, "Content-Length: 5\r\n"), 400},
      {"outside the scope", request("GET", target(root_ / "outside" / "secret.wav")), 403},
      {"..", request("GET", "/" + token_ + "/" + encoded(recordings) + "%2F..%2F..%2F..%2F..%2Foutside%2Fsecret.wav"), 403},
      {"a link leading out", request("GET", target(recordings / "link.wav")), 403},
      {"a directory", request("GET", target(recordings / "folder")), 404},
      {"a missing file", request("GET", target(recordings / "missing.wav")), 404},
      {"a relative path", request("GET", "/" + token_ + "/recordings%2Frec.wav"), 404},
      {"not HTTP", "GET " + good + " SPDY/3\r\nHost: " + host_ + "\r\n\r\n", 400},
      {"head too long", request("GET", good, "X-Filler: " + std::string(20'000, 'x') + "\r\n"), 431},
  };
  for (const Case& c : cases) {
    Client client(server_->port());
    const auto got = client.get(c.text);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->status, c.status) << c.what;
    EXPECT_EQ(got->body, "") << c.what;
    if (c.status == 405) {
      EXPECT_EQ(got->header("allow"), "GET, HEAD") << c.what;
    }
  }
  EXPECT_EQ(server_->bytes_sent(), 0u);
}

TEST_F(MediaServerTest, ListensOnTheLoopbackAddressOnly) {
  EXPECT_EQ(Client(server_->port()).error(), 0);
  // The whole of 127/8 reaches this machine: a socket bound to any address would answer here too.
  EXPECT_EQ(Client(server_->port(), "127.0.0.2").error(), ECONNREFUSED);
}

TEST_F(MediaServerTest, ServesConnectionsSideBySide) {
  // The first client asks for the whole file and reads none of it yet...
  Client slow(server_->port());
  slow.send(request("GET", target(wav_)));
  // ...while the second is answered in full, twice over one connection (the second request sent
  // before the first answer was read).
  Client quick(server_->port());
  quick.send(request("GET", target(wav_), "Range: bytes=10-19\r\n") + request("GET", target(wav_), "Range: bytes=-3\r\n"));
  const auto first = quick.read();
  const auto second = quick.read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, bytes_.substr(10, 10));
  EXPECT_EQ(second->body, bytes_.substr(bytes_.size() - 3));
  const auto whole = slow.read();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body == bytes_);
  EXPECT_EQ(server_->bytes_sent(), bytes_.size() + 13);
}

TEST_F(MediaServerTest, ClosesAtTheClientsAsking) {
  Client client(server_->port());
  const auto got = client.get(request("GET", target(wav_), "Range: bytes=0-0\r\nConnection: close\r\n"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->header("connection"), "close");
  EXPECT_TRUE(client.at_end());
}

class FullMediaServerTest : public MediaServerTest {
 protected:
  FullMediaServerTest() { limits_.connections = 2; }
};

TEST_F(FullMediaServerTest, MakesRoomByClosingAnIdleConnection) {
  Client a(server_->port()), b(server_->port());
  ASSERT_TRUE(a.get(request("GET", target(wav_), "Range: bytes=0-0\r\n")));
  ASSERT_TRUE(b.get(request("GET", target(wav_), "Range: bytes=0-0\r\n")));
  Client c(server_->port());
  const auto got = c.get(request("GET", target(wav_), "Range: bytes=1-1\r\n"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, bytes_.substr(1, 1));
  EXPECT_TRUE(a.at_end());  // the one idle the longest
  EXPECT_TRUE(b.get(request("GET", target(wav_), "Range: bytes=2-2\r\n")));
}

TEST_F(MediaServerTest, SlowClientsWithoutTheTokenStarveNoOne) {
  // Four times as many clients as there are places, each with a request begun and never ended.
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<Client>(server_->port()));
    slow.back()->trickle("G");
  }
  Client real(server_->port());
  const auto started = std::chrono::steady_clock::now();
  const auto got = real.get(request("GET", target(wav_), "Range: bytes=100-199\r\n"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 206);
  EXPECT_EQ(got->body, bytes_.substr(100, 100));
  std::printf("range answered in %.1f ms beside 64 slow clients\n",
              std::chrono::duration<double, std::milli>(took).count());
  int closed = 0;
  for (auto& c : slow) closed += c->at_end();
  EXPECT_GE(closed, 64 - 16);
}

class TrickledMediaServerTest : public MediaServerTest {
 protected:
  TrickledMediaServerTest() { limits_.header = 500ms; }
};

TEST_F(TrickledMediaServerTest, AHeaderMustArriveWholeWithinItsDeadline) {
  // A byte at a time, each one keeping the connection from being idle: a request, or blank lines
  // before one.
  for (const std::string& text : {request("GET", target(wav_), "Range: bytes=0-0\r\n"), std::string(80, '\n')}) {
    Client c(server_->port());
    const auto started = std::chrono::steady_clock::now();
    bool cut = false;
    for (std::size_t i = 0; i + 1 < text.size() && !cut; ++i) {
      c.trickle(text.substr(i, 1));
      cut = c.at_end();  // waits 200 ms for the end
    }
    EXPECT_TRUE(cut) << text;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  }
  // A request that comes whole in time is answered as ever.
  Client c(server_->port());
  const auto got = c.get(request("GET", target(wav_), "Range: bytes=0-0\r\n"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, bytes_.substr(0, 1));
}

}  // namespace
