#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/acl.hpp"
#include "framework/scope.hpp"

using namespace dk::framework;
namespace fs = std::filesystem;

namespace {

class PathScope : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dk-scope-XXXXXX";
    root_ = fs::path(::mkdtemp(tmpl));
    dirs_ = BaseDirs::under(root_, "zid.avedozidiri");
    fs::create_directories(dirs_.app_data() / "recordings");
    fs::create_directories(dirs_.home() / ".ssh");
    fs::create_directories(root_ / "outside");
    fs::create_directories(dirs_.get(BaseDirectory::Desktop));
    fs::create_symlink(root_ / "outside", dirs_.app_data() / "link");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string at(const fs::path& p) const { return p.string(); }

  fs::path root_;
  BaseDirs dirs_;
};

}  // namespace

TEST_F(PathScope, FileScopeOfTheInterfaceTable) {
  const auto& a = CommandAuthority::builtin();
  const auto& asset = a.command_scopes.at(7).allow;  // the 50 asset-protocol patterns
  const auto& global = a.global_scopes.at("fs").allow;
  auto app = dirs_.app_data().string();
  struct Case {
    std::string path;
    bool by_asset_scope, by_global_scope;
  } cases[] = {
      {app + "/recordings/a.wav", true, true},
      {app + "/recordings/new/deeper/b.wav", true, true},
      {app, true, true},  // a folder directly inside $DATA ("$DATA/*"); the global scope names it itself
      {dirs_.get(BaseDirectory::Desktop).string(), false, false},  // "$X/*" needs something below $X
      {app + "/./recordings/../dk_config.json", true, true},
      {dirs_.get(BaseDirectory::Desktop).string() + "/notes.txt", true, false},
      // Escapes: ".." out of the directory, a link leading out, the root's files, relative paths.
      {app + "/../../../../etc/passwd", false, false},
      {app + "/../..", false, false},
      {app + "/link/secret.txt", false, false},
      {app + "/link/../../outside/x", false, false},
      {"/etc/passwd", false, false},
      {"recordings/a.wav", false, false},
      {"", false, false},
      // Wildcards never reach hidden entries; a literal "." in the pattern would be needed.
      {dirs_.home().string() + "/.ssh/id_rsa", false, false},
      {dirs_.home().string() + "/.ssh", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_allowed(c.path, asset, {}, dirs_), c.by_asset_scope) << c.path;
    EXPECT_EQ(path_allowed(c.path, global, {}, dirs_), c.by_global_scope) << c.path;
  }
  // Deny entries win over allow entries.
  std::vector<Json> deny = {Json{{"path", "$APPDATA/recordings/**"}}};
  EXPECT_FALSE(path_allowed(app + "/recordings/a.wav", asset, deny, dirs_));
  EXPECT_TRUE(path_allowed(app + "/dk_config.json", asset, deny, dirs_));
  // "**" alone (the opener's open_path scope) admits any normalised absolute path.
  std::vector<Json> any = {Json{{"path", "**"}}};
  EXPECT_TRUE(path_allowed("/usr/share/doc", any, {}, dirs_));
  EXPECT_FALSE(path_allowed("usr/share/doc", any, {}, dirs_));
}

// Each "**" may stop at any depth: tried one after another, a pattern of several against a deep
// path takes time that grows with the depth to the power of their number.
TEST_F(PathScope, ManyGlobstarsAgainstADeepPath) {
  std::string pattern = root_.string();
  for (int i = 0; i < 8; ++i) pattern += "/**";
  std::string deep = root_.string();
  for (int i = 0; i < 80; ++i) deep += "/a";
  const std::vector<Json> allow = {Json{{"path", pattern + "/x"}}};
  EXPECT_FALSE(path_allowed(deep, allow, {}, dirs_));
  EXPECT_TRUE(path_allowed(deep + "/x", allow, {}, dirs_));
  EXPECT_FALSE(path_allowed(deep + "/.h/x", allow, {}, dirs_));
  EXPECT_TRUE(path_allowed(deep + "/.h/x", allow, {}, dirs_, LastLink::Follow, Hidden::Wildcard));
}

TEST(UrlScope, WebRequestAndOpenerTables) {
  const auto& a = CommandAuthority::builtin();
  const auto& http = a.command_scopes.at(3).allow;
  CommandScopes opener;
  opener.allow = a.command_scopes.at(1).allow;
  for (const auto& g : a.global_scopes.at("opener").allow) opener.allow.push_back(g);
  struct Case {
    const char* url;
    bool http_ok, opener_ok;
  } cases[] = {
      {"http://localhost:11434/api/chat", true, true},
      {"http://localhost/", true, true},
      {"HTTP://LocalHost:8080", true, true},
      {"http://127.0.0.1:1234/v1", true, true},
      {"https://api.openai.com/v1/chat/completions", true, true},
      {"https://example.com:8443/x?y#z", true, true},
      {"http://example.com/", false, true},
      // The host is compared as a whole, after parsing.
      {"http://localhost.evil.example:80/", false, true},
      {"http://localhost:80@evil.example/", false, true},
      {"http://evil.example/?u=http://localhost:1", false, true},
      {"http://127.0.0.1.evil.example/", false, true},
      {"http://local%68ost:1/", false, false},
      {"http://localhost\\@evil.example/", false, false},
      {"http://local host:1/", false, false},
      {"http:localhost:1", false, false},
      {"http://localhost:99999/", false, false},
      {"ftp://localhost:21/", false, false},
      {"mailto:someone@example.com", false, true},
      {"tel:+1555123", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_allowed(c.url, http, {}), c.http_ok) << c.url;
    EXPECT_EQ(url_allowed(c.url, opener), c.opener_ok) << c.url;
  }
  EXPECT_FALSE(url_allowed("https://ok.example/", http, {Json{{"url", "https://ok.example"}}}));
}

TEST(UrlScope, RefusalTexts) {
  EXPECT_EQ(forbidden_path_text("/home/u/Desktop/x"), "forbidden path: /home/u/Desktop/x");
  EXPECT_EQ(url_not_allowed_text("http://example.com"), "url not allowed on the configured scope: http://example.com");
  EXPECT_EQ(open_url_not_allowed_text("file:///x"), "Not allowed to open url file:///x");
  EXPECT_EQ(open_path_not_allowed_text("/x"), "Not allowed to open path /x");
}
