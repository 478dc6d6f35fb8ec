// The http plugin through the invoke path with the program's own permission lists, against a
// server of the test's own on 127.0.0.1.
#include "framework/plugins/http/http.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <thread>

#include "framework/app.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "libs/http/testing/http_server.hpp"
#include "libs/tracing-config/log.hpp"

namespace dk::framework::http {
namespace {

using namespace std::chrono_literals;
using dk::testing::Connection;
using dk::testing::HttpServer;
using dk::testing::Request;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A TCP listener on every local address (so 127.0.0.2 reaches it too) that only counts whether
// anything connected.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      throw std::runtime_error("listener");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  bool connected() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 200) > 0;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class HttpPlugin : public ::testing::Test {
 protected:
  Reply call(const std::string& command, Json args, const std::string& window = "main") {
    return app->invoke_sync(InvokeRequest::of("plugin:http|" + command, std::move(args), window));
  }
  Reply fetch(const std::string& url, Json extra = Json::object(), const std::string& window = "main") {
    Json config = {{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}};
    config.update(extra);
    return call("fetch", {{"clientConfig", config}}, window);
  }
  // fetch and fetch_send: the response record, or {"error": text}.
  Json open(const std::string& url, Json extra = Json::object()) {
    const Reply rid = fetch(url, std::move(extra));
    if (!rid.is_ok()) return {{"error", rid.error_text()}};
    const Reply head = call("fetch_send", {{"rid", rid.json()}});
    if (!head.is_ok()) return {{"error", head.error_text()}};
    return Json::parse(head.json().dump());
  }
  // The body read to its end, checking the piece framing on the way.
  std::string read_all(const Json& rid, const std::string& window = "main") {
    std::string body;
    while (true) {
      const Reply piece = call("fetch_read_body", {{"rid", rid}}, window);
      if (!piece.is_ok()) return "<" + piece.error_text() + ">";
      const auto& bytes = piece.data();
      EXPECT_FALSE(bytes.empty());
      if (bytes == std::vector<std::uint8_t>{1}) return body;
      EXPECT_EQ(bytes.back(), 0);
      body.append(bytes.begin(), bytes.end() - 1);
    }
  }
  std::size_t held() { return resources::table(*app).size(); }
  std::size_t live() { return app->state<HttpState>().client().live_transfers(); }
  bool eventually_idle() {
    for (int i = 0; i < 200 && live() != 0; ++i) std::this_thread::sleep_for(10ms);
    return live() == 0;
  }

  HttpServer server;
  std::shared_ptr<App> app = AppBuilder().plugin(resources::init()).plugin(init()).build();
};

TEST_F(HttpPlugin, FirstPieceArrivesBeforeTheServerSendsTheRest) {
  std::promise<void> first_read;
  auto release = first_read.get_future();
  server.route("/events", [&](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    c.send("b\r\ndata: one\n\n\r\n");
    release.wait_for(10s);
    c.send("b\r\ndata: two\n\n\r\n0\r\n\r\n");
  });
  const Json head = open(server.url("/events"));
  ASSERT_EQ(head["status"], 200) << head;
  const Reply first = call("fetch_read_body", {{"rid", head["rid"]}});
  ASSERT_TRUE(first.is_ok()) << first.error_text();
  EXPECT_EQ(text_of(first.data()), std::string("data: one\n\n\0", 12));
  first_read.set_value();
  EXPECT_EQ(read_all(head["rid"]), "data: two\n\n");
  EXPECT_EQ(held(), 0u);
  EXPECT_TRUE(eventually_idle());
}

TEST_F(HttpPlugin, HeadersGoBothWaysInLowerCaseWithTheBody) {
  server.route("/echo", [](const Request& r, Connection& c) {
    c.respond(201, r.body, {"X-Reply: A", "X-REPLY: B", "Content-Type: text/plain"});
  });
  const Json head = open(server.url("/echo"), {{"method", "POST"},
                                               {"headers", Json::parse(R"([["X-Custom-Thing", "Va lue"], ["Content-Type", "text/plain"]])")},
                                               {"data", {104, 105, 0, 255}}});
  ASSERT_EQ(head["status"], 201) << head;
  EXPECT_EQ(head["statusText"], "Created");
  EXPECT_EQ(head["url"], server.url("/echo"));
  Json replies = Json::array();
  for (const auto& pair : head["headers"]) {
    if (pair[0] == "x-reply" || pair[0] == "content-type") replies.push_back(pair);
  }
  EXPECT_EQ(replies, Json::parse(R"([["x-reply","A"],["x-reply","B"],["content-type","text/plain"]])"));
  EXPECT_EQ(read_all(head["rid"]), std::string("hi\0\xff", 4));
  const Request seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_NE(seen.head.find("\r\nx-custom-thing: Va lue\r\n"), std::string::npos) << seen.head;
  EXPECT_NE(seen.head.find("\r\ncontent-type: text/plain\r\n"), std::string::npos) << seen.head;
  EXPECT_EQ(seen.head.find("Expect"), std::string::npos) << seen.head;
}

// A page's query may carry an API key: the request's log line shows the address up to its path.
TEST_F(HttpPlugin, TheRequestLogShowsNoQuery) {
  server.route("/v1/chat", [](const Request&, Connection& c) { c.respond(200, "ok"); });
  std::vector<std::string> lines;
  std::mutex mutex;
  dk::log::install_for_testing(dk::log::build_filter("debug"), false, [&](std::string_view line) {
    std::lock_guard lock(mutex);
    if (line.find("[http]") != std::string_view::npos) lines.emplace_back(line);
  });
  const Json head = open(server.url("/v1/chat") + "?key=s3cret#frag");
  dk::log::uninstall_for_testing();
  ASSERT_EQ(head["status"], 200) << head;
  std::lock_guard lock(mutex);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("[http] GET " + server.url("/v1/chat"))) << lines[0];
}

TEST_F(HttpPlugin, StatusTextComesFromTheStandardTable) {
  server.route("/status", [](const Request& r, Connection& c) {
    const int code = std::stoi(r.target.substr(r.target.find('=') + 1));
    c.send("HTTP/1.1 " + std::to_string(code) + " Whatever The Server Says\r\nContent-Length: 4\r\n\r\nbody");
  });
  const std::pair<int, const char*> cases[] = {{401, "Unauthorized"}, {404, "Not Found"}, {418, "I'm a teapot"}, {599, ""}};
  for (const auto& [code, text] : cases) {
    const Json head = open(server.url("/status?code=" + std::to_string(code)));
    EXPECT_EQ(head["status"], code) << head;
    EXPECT_EQ(head["statusText"], text) << code;
    EXPECT_EQ(read_all(head["rid"]), "body");  // an error status still has its body
  }
  EXPECT_EQ(held(), 0u);
}

TEST_F(HttpPlugin, NoContentHoldsNothing) {
  server.route("/empty", [](const Request&, Connection& c) { c.send("HTTP/1.1 204 No Content\r\n\r\n"); });
  const Json head = open(server.url("/empty"));
  EXPECT_EQ(head["status"], 204) << head;
  EXPECT_EQ(held(), 0u);
}

TEST_F(HttpPlugin, CancelEndsTheTransferAndFreesTheBody) {
  server.route("/stall", [](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst");
    c.pause(60s);
  });
  server.route("/no-head", [](const Request&, Connection& c) { c.pause(60s); });

  const Reply rid = fetch(server.url("/stall"));
  const Json head = Json::parse(call("fetch_send", {{"rid", rid.json()}}).json().dump());
  EXPECT_EQ(text_of(call("fetch_read_body", {{"rid", head["rid"]}}).data()), std::string("first\0", 6));
  auto pending = std::async(std::launch::async, [&] { return call("fetch_read_body", {{"rid", head["rid"]}}); });
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(live(), 1u);
  EXPECT_TRUE(call("fetch_cancel", {{"rid", rid.json()}}).is_ok());
  EXPECT_EQ(pending.get().error_text(), "Request cancelled");
  EXPECT_EQ(held(), 0u);
  EXPECT_TRUE(eventually_idle());
  EXPECT_EQ(call("fetch_read_body", {{"rid", head["rid"]}}).error_text(), "bad resource id " + head["rid"].dump());

  // Cancelled while waiting for the head.
  const Reply waiting = fetch(server.url("/no-head"));
  auto send = std::async(std::launch::async, [&] { return call("fetch_send", {{"rid", waiting.json()}}); });
  EXPECT_EQ(send.wait_for(200ms), std::future_status::timeout);
  call("fetch_cancel", {{"rid", waiting.json()}});
  EXPECT_EQ(send.get().error_text(), "Request cancelled");
  EXPECT_EQ(held(), 0u);
  EXPECT_TRUE(eventually_idle());
}

TEST_F(HttpPlugin, ConnectionRefusedFailsTheSend) {
  std::uint16_t port = 0;
  ::close(dk::testing::listen_on_loopback(port));  // a port nobody listens on
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(open(url)["error"], "error sending request for url (" + url + ")");
  EXPECT_EQ(held(), 0u);
}

TEST_F(HttpPlugin, AddressesOutsideTheScopesAreRefusedBeforeAnyConnection) {
  Listener listener;
  const std::string elsewhere = "http://127.0.0.2:" + std::to_string(listener.port()) + "/";
  for (const std::string& url : std::vector<std::string>{"http://192.168.1.1/", "http://localhost.evil.example/", "ftp://127.0.0.1/x",
                                "http://127.0.0.1@192.168.1.1/", elsewhere}) {
    const Reply reply = fetch(url);
    EXPECT_EQ(reply.is_ok() ? reply.json().dump() : reply.error_text(), "url not allowed on the configured scope: " + url);
  }
  // A redirect is checked before it is followed.
  server.route("/away", [&](const Request&, Connection& c) {
    c.send("HTTP/1.1 302 Found\r\nLocation: " + elsewhere + "\r\nContent-Length: 0\r\n\r\n");
  });
  EXPECT_EQ(open(server.url("/away"))["error"], "url not allowed on the configured scope: " + elsewhere);
  EXPECT_FALSE(listener.connected());
  EXPECT_EQ(held(), 0u);

  // Inside the scopes: loopback by name, and a redirect that stays there.
  server.route("/there", [](const Request&, Connection& c) { c.respond(200, "here"); });
  server.route("/hop", [&](const Request&, Connection& c) {
    c.send("HTTP/1.1 301 Moved Permanently\r\nLocation: /there\r\nContent-Length: 5\r\n\r\nmoved");
  });
  const Json hop = open("http://localhost:" + std::to_string(server.port()) + "/hop");
  EXPECT_EQ(hop["url"], "http://localhost:" + std::to_string(server.port()) + "/there") << hop;
  EXPECT_EQ(read_all(hop["rid"]), "here");
  EXPECT_EQ(open(server.url("/hop"), {{"maxRedirections", 0}})["status"], 301);

  EXPECT_EQ(call("fetch_cancel_body", {{"rid", 1}}).error_text(), "Command plugin:http|fetch_cancel_body not allowed by ACL");
}

TEST_F(HttpPlugin, ABodyLargerThanTheBufferArrivesWhole) {
  std::string big(3 * dk::http::Transfer::kBufferLimit + 12345, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 / 5);
  server.route("/big", [&](const Request&, Connection& c) { c.respond(200, big); });
  const Json head = open(server.url("/big"));
  std::this_thread::sleep_for(300ms);  // the transfer fills the buffer and pauses
  EXPECT_TRUE(read_all(head["rid"]) == big);
  EXPECT_TRUE(eventually_idle());
}

TEST_F(HttpPlugin, ParallelRequestsLeaveNothingBehind) {
  server.route("/n", [](const Request& r, Connection& c) { c.respond(200, r.target); });
  constexpr int kRequests = 200;
  std::latch start(kRequests);
  std::vector<std::future<std::string>> bodies;
  for (int i = 0; i < kRequests; ++i) {
    bodies.push_back(std::async(std::launch::async, [&, i] {
      start.arrive_and_wait();
      const Json head = open(server.url("/n?" + std::to_string(i)));
      return head.contains("rid") ? read_all(head["rid"]) : head.dump();
    }));
  }
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(bodies[i].get(), "/n?" + std::to_string(i));
  EXPECT_EQ(held(), 0u);
  EXPECT_TRUE(eventually_idle());
}

TEST_F(HttpPlugin, APageReachesOnlyItsOwnRequestsAndLosesThemWhenItGoes) {
  server.route("/stall", [](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    c.pause(60s);
  });
  const Reply mine = fetch(server.url("/stall"));
  const Reply theirs = fetch(server.url("/stall"), Json::object(), "indicator");
  EXPECT_EQ(call("fetch_send", {{"rid", theirs.json()}}).error_text(), "bad resource id " + theirs.json().dump());
  const Json head = Json::parse(call("fetch_send", {{"rid", mine.json()}}).json().dump());
  auto pending = std::async(std::launch::async, [&] { return call("fetch_read_body", {{"rid", head["rid"]}}); });
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);

  app->forget_page("main");  // the page reloaded
  EXPECT_EQ(pending.get().error_text(), "Request cancelled");
  EXPECT_EQ(held(), 1u);  // the indicator's
  EXPECT_TRUE(call("fetch_cancel", {{"rid", theirs.json()}}, "indicator").is_ok());
  EXPECT_TRUE(eventually_idle());
}

TEST(HttpDescription, NamesTheFourCommands) {
  std::vector<std::string> names;
  const OJson description = make_bindings_builder();
  for (const auto& c : description["commands"]) names.push_back(c["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"fetch", "fetch_cancel", "fetch_send", "fetch_read_body"}));
}

}  // namespace
}  // namespace dk::framework::http
