#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/app.hpp"
#include "framework/autostart.hpp"

namespace fs = std::filesystem;
using namespace dk::framework;

namespace {

fs::path fresh_dir(const char* tag) {
  auto dir = fs::temp_directory_path() / ("dk-autostart-" + std::to_string(::getpid()) + "-" + tag);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Autostart, EntryIsWrittenAndRemoved) {
  const fs::path dir = fresh_dir("entry");
  autostart::LaunchAtLogin login(dir, "Dorrinkale", "/opt/Dorr inkale/dorrinkale", {"--minimized", "50%"});
  EXPECT_FALSE(login.is_enabled());
  login.enable();
  EXPECT_TRUE(login.is_enabled());
  EXPECT_EQ(login.entry_path(), dir / "autostart" / "Dorrinkale.desktop");
  EXPECT_EQ(read(login.entry_path()),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Dorrinkale\nComment=Dorrinkale startup script\n"
            "Exec=\"/opt/Dorr inkale/dorrinkale\" --minimized 50%%\nStartupNotify=false\nTerminal=false\n");
  login.enable();  // again: rewritten in place, no temporary file left
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "autostart"), fs::directory_iterator()), 1);
  login.disable();
  EXPECT_FALSE(login.is_enabled());
  EXPECT_NO_THROW(login.disable());  // already off
  fs::remove_all(dir);
}

TEST(Autostart, ExecArgumentQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/dorrinkale", "/usr/bin/dorrinkale"},
      {"a b", "\"a b\""},
      {"$HOME", "\"\\$HOME\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"100%", "100%%"},
      {"", "\"\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(autostart::exec_argument(arg), quoted) << arg;
  // In the file a backslash is escaped once more.
  autostart::LaunchAtLogin login("/x", "A", "/p/a\\b");
  EXPECT_NE(login.entry_text().find("Exec=\"/p/a\\\\\\\\b\"\n"), std::string::npos) << login.entry_text();
}

TEST(Autostart, PluginCommands) {
  const fs::path root = fresh_dir("plugin");
  auto app = AppBuilder().paths(BaseDirs::under(root, "zid.avedozidiri")).plugin(autostart::init()).build();
  auto call = [&](const char* cmd) { return app->invoke_sync(InvokeRequest::of(std::string("plugin:autostart|") + cmd)); };
  EXPECT_EQ(call("is_enabled").json(), false);
  EXPECT_TRUE(call("enable").is_ok());
  EXPECT_EQ(call("is_enabled").json(), true);
  EXPECT_TRUE(fs::exists(app->paths().get(BaseDirectory::Config) / "autostart" / "Dorrinkale.desktop"));
  EXPECT_TRUE(call("disable").is_ok());
  EXPECT_EQ(call("is_enabled").json(), false);

  // A file where the autostart folder should be: enabling fails with the I/O error's text.
  fs::remove_all(app->paths().get(BaseDirectory::Config) / "autostart");
  std::ofstream(app->paths().get(BaseDirectory::Config) / "autostart") << "x";
  Reply failed = call("enable");
  ASSERT_FALSE(failed.is_ok());
  EXPECT_NE(failed.error_text().find("os error"), std::string::npos) << failed.error_text();
  fs::remove_all(root);
}

}  // namespace
