// The opener and the shell's link opener with the program's own permission lists, against a stand-in
// `xdg-open` (fake_xdg_open.hpp).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/app.hpp"
#include "framework/plugins/opener/opener.hpp"
#include "framework/plugins/shell/shell.hpp"
#include "framework/plugins/opener/tests/fake_xdg_open.hpp"
#include "libs/testing/private_session.hpp"
#include "libs/testing/temp_dir.hpp"

namespace dk::framework::opener {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dk::testing::read_file;
using testing::FakeXdgOpen;

class Opener : public ::testing::Test {
 protected:
  std::string call(const std::string& cmd, Json args) {
    const Reply r = app_->invoke_sync(InvokeRequest::of(cmd, std::move(args)));
    return r.is_ok() ? r.json().dump() : "<" + r.error_text() + ">";
  }
  // An application that sees the folders of the environment as it is now (a private session's).
  void rebuild() { app_ = AppBuilder().plugin(init()).plugin(shell::init()).build(); }
  FakeXdgOpen xdg_;
  std::shared_ptr<App> app_ = AppBuilder().plugin(init()).plugin(shell::init()).build();
};

TEST_F(Opener, AddressesOpenAsOneArgumentWhereTheScopesAllowThem) {
  // The last one would run a command if any shell saw it.
  const std::string pwned = (xdg_.dir() / "pwned").string();
  const std::string hostile = "https://example.com/a;touch${IFS}" + pwned + "`touch${IFS}" + pwned + "`|$(id)&";
  struct Case {
    std::string url;
    Json with;
    std::string answer;
  } cases[] = {
      {"https://example.com/help?a=1&b=2#x", nullptr, "null"},
      {"http://example.com/", nullptr, "null"},
      {"mailto:someone@example.com", nullptr, "null"},
      {"tel:+1234", nullptr, "null"},
      {hostile, nullptr, "null"},
      {"file:///etc/passwd", nullptr, "<Not allowed to open url file:///etc/passwd>"},
      {"javascript:alert(1)", nullptr, "<Not allowed to open url javascript:alert(1)>"},
      {"https://example.com/", "firefox", "<Not allowed to open url https://example.com/ with firefox>"},
      {"https://example.com/a b", nullptr, "<Not allowed to open url https://example.com/a b>"},
  };
  std::vector<std::vector<std::string>> expected;
  for (const auto& c : cases) {
    Json args = {{"url", c.url}};
    if (!c.with.is_null()) args["with"] = c.with;
    EXPECT_EQ(call("plugin:opener|open_url", args), c.answer) << c.url;
    if (c.answer == "null") expected.push_back({c.url});
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(xdg_.starts(expected.size()), expected);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(Opener, PathsMustBeAbsoluteAndHiddenFoldersAreReached) {
  dk::testing::TempDir home;
  const fs::path recordings = home.path() / ".local/share/zid.avedozidiri/recordings";
  fs::create_directories(recordings);
  EXPECT_EQ(call("plugin:opener|open_path", {{"path", recordings.string()}}), "null");
  EXPECT_EQ(call("plugin:opener|open_path", {{"path", "recordings"}}), "<Not allowed to open path recordings>");
  EXPECT_EQ(call("plugin:opener|open_path", {{"path", recordings.string()}, {"with", "nautilus"}}),
            "<Not allowed to open path " + recordings.string() + " with nautilus>");
  EXPECT_EQ(xdg_.starts(), (std::vector<std::vector<std::string>>{{recordings.string()}}));
}

TEST_F(Opener, TheShellOpensLinksOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.com/x", "null"},
      {"mailto:a@example.com", "null"},
      {"tel:5551234", "null"},
      {"/usr/bin/xterm", "<Not allowed to open url /usr/bin/xterm>"},
      {"file:///etc/passwd", "<Not allowed to open url file:///etc/passwd>"},
      {"https://", "<Not allowed to open url https://>"},
      {"-e/tmp/x", "<Not allowed to open url -e/tmp/x>"},
  };
  for (const auto& [path, answer] : cases) EXPECT_EQ(call("plugin:shell|open", {{"path", path}}), answer) << path;
  EXPECT_EQ(call("plugin:shell|open", {{"path", "https://example.com/"}, {"with", "firefox"}}),
            "<Not allowed to open url https://example.com/ with firefox>");
  EXPECT_EQ(xdg_.starts(3), (std::vector<std::vector<std::string>>{
                                {"https://example.com/x"}, {"mailto:a@example.com"}, {"tel:5551234"}}));  // sorted
}

TEST_F(Opener, RevealOpensTheFolderWhenNoFileManagerIsOnTheBus) {
  dk::testing::PrivateSession session(dk::testing::PrivateSession::Kind::NoSecretService);
  rebuild();
  const fs::path file = session.home() / "take one.wav";
  std::ofstream(file) << "x";
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {file.string()}}}), "null");
  EXPECT_EQ(xdg_.starts(), (std::vector<std::vector<std::string>>{{session.home().string()}}));
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {(session.home() / "gone.wav").string()}}}),
            "<No such file or directory (os error 2)>");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", Json::array()}}), "<no items to reveal>");
}

TEST_F(Opener, RevealTellsNothingOfPathsOutsideTheUsersFolders) {
  dk::testing::PrivateSession session(dk::testing::PrivateSession::Kind::NoSecretService);
  rebuild();
  const std::string inside = (session.home() / "take one.wav").string();
  std::ofstream(inside) << "x";
  // Existing or not, an item outside is refused the same way, and nothing is looked up or opened.
  const std::vector<std::string> outsides = {"/etc/passwd", "/etc/no-such-file", "/proc/self/environ", "/",
                                             inside + std::string(1, '\0') + "/../../../etc/passwd"};
  for (const std::string& outside : outsides) {
    EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {outside}}}), "<Not allowed to open path " + outside + ">");
    EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {inside, outside}}}),
              "<Not allowed to open path " + outside + ">");
  }
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {"take one.wav"}}}),
            "<Not allowed to open path take one.wav>");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(read_file(xdg_.dir() / "log").empty());
}

// A file manager on the session bus: records the items of each ShowItems call.
class FileManager {
 public:
  explicit FileManager(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return state_ != State::Starting; });
  }
  ~FileManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
    if (loop_) g_main_loop_unref(loop_);
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return state_ == State::Ready;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  enum class State { Starting, Ready, Failed };

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* fm = static_cast<FileManager*>(self);
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          g_variant_get(params, "(as&s)", &uris, &startup);
          const gchar* uri = nullptr;
          {
            std::lock_guard lock(fm->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) fm->shown_.push_back(uri);
          }
          g_variant_iter_free(uris);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    bool ok = bus && node &&
              g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                                nullptr, nullptr) > 0;
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    {
      std::lock_guard lock(mutex_);
      state_ = ok ? State::Ready : State::Failed;
    }
    changed_.notify_all();
    if (ok) g_main_loop_run(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  std::vector<std::string> shown_;
};

TEST_F(Opener, RevealAsksTheFileManagerToShowTheItems) {
  dk::testing::PrivateSession session(dk::testing::PrivateSession::Kind::NoSecretService);
  rebuild();
  FileManager manager(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(manager.ready());
  const fs::path file = session.home() / "take one.wav";
  std::ofstream(file) << "x";
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {file.string()}}}), "null");
  EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + session.home().string() + "/take%20one.wav"});
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(read_file(xdg_.dir() / "log").empty());
}

}  // namespace
}  // namespace dk::framework::opener
