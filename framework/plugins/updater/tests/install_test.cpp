// Installing packages written at test time: the folder is replaced whole, or not touched at all.
#include "framework/plugins/updater/install.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "framework/plugins/updater/testing/fixtures.hpp"
#include "libs/testing/temp_dir.hpp"

namespace dk::framework::updater {
namespace {

namespace fs = std::filesystem;
using dk::testing::TempDir;
using testing::Entry;
using K = testing::Entry::Kind;

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    installed = dir.path() / "apps" / "Dorrinkale";
    testing::install_program(installed, "1.4.4");
    before = testing::snapshot(dir.path() / "apps");
  }
  // Installs `entries` offered as version `offered` while 1.4.4 runs.
  Result<void> install(const std::vector<Entry>& entries, const std::string& offered = "9.9.9") {
    testing::write_package(dir.path() / "package.tar.gz", entries);
    return install_package(dir.path() / "package.tar.gz", installed, "dorrinkale", {offered, "1.4.4"});
  }

  TempDir dir;
  fs::path installed;
  std::map<std::string, std::string> before;
};

TEST_F(Install, GoodPackageReplacesTheFolder) {
  const auto mode = fs::status(installed).permissions();
  ASSERT_TRUE(install(testing::program_entries("1.5.0"), "1.5.0"));
  EXPECT_EQ(testing::read_text(installed / "dorrinkale"), "#!/bin/sh\necho 1.5.0\n");
  EXPECT_EQ(fs::read_symlink(installed / "share/current"), "notes.txt");
  EXPECT_EQ(testing::read_text(installed / "share/current"), "notes of 1.5.0");
  EXPECT_TRUE((fs::status(installed / "dorrinkale").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(fs::status(installed).permissions(), mode);
  // Only the installed folder is left: no staging or old folder beside it.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir.path() / "apps")) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Dorrinkale"});
  // Installing the same package again works on the new folder.
  ASSERT_TRUE(install(testing::program_entries("1.5.1"), "1.5.1"));
  EXPECT_EQ(testing::read_text(installed / "dorrinkale"), "#!/bin/sh\necho 1.5.1\n");
}

TEST_F(Install, UnsafeOrBrokenPackagesLeaveTheFolderUntouched) {
  auto with = [](std::vector<Entry> extra) {
    auto entries = testing::program_entries("9.9.9");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  auto version_file = [](const std::string& version, std::string text) {
    auto entries = testing::program_entries(version);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->name != "Dorrinkale/VERSION") continue;
      if (text.empty()) entries.erase(it);
      else it->content = std::move(text);
      break;
    }
    return entries;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* error;
    std::string offered = "9.9.9";
  };
  const std::vector<Case> cases = {
      {"parent escape", with({{K::File, "Dorrinkale/../../escaped", "x"}}),
       "The update package holds an entry at Dorrinkale/../../escaped"},
      {"absolute name", with({{K::File, "/tmp/dk-absolute", "x"}}),
       "The update package holds an entry at /tmp/dk-absolute"},
      {"link outside", with({{K::Link, "Dorrinkale/share/passwd", "../../etc/passwd"}}),
       "The update package holds a link that points outside its folder: Dorrinkale/share/passwd"},
      {"absolute link", with({{K::Link, "Dorrinkale/root", "/"}}),
       "The update package holds a link that points outside its folder: Dorrinkale/root"},
      // Each link alone stays inside; followed one through the other, "x" leads to the folder's parent.
      {"link through a link",
       with({{K::Folder, "Dorrinkale/d/", ""}, {K::Link, "Dorrinkale/x", "d/l/.."}, {K::Link, "Dorrinkale/d/l", ".."}}),
       "The update package holds a link that points outside its folder: Dorrinkale/x"},
      {"write through a link", with({{K::Link, "Dorrinkale/out", "share"}, {K::File, "Dorrinkale/out/x", "x"}}),
       nullptr},
      {"two folders", with({{K::File, "Other/dorrinkale", "x"}}),
       "The update package must hold one folder; it also holds Other/dorrinkale"},
      {"file at the top",
       {{K::File, "dorrinkale", "x", 0755}},
       "The update package must hold one folder; it also holds dorrinkale"},
      {"no program",
       {{K::Folder, "Dorrinkale/", ""}, {K::File, "Dorrinkale/readme", "x"}},
       "The update package holds no program named dorrinkale"},
      {"program not executable",
       {{K::File, "Dorrinkale/dorrinkale", "x", 0644}},
       "The update package holds no program named dorrinkale"},
      {"empty", {}, "The update package is empty"},
      // A validly signed old release replayed as a new one.
      {"old package offered as new", testing::program_entries("1.3.0"),
       "The update package is version 1.3.0, not the offered version 9.9.9"},
      {"pre-release offered as its release", testing::program_entries("9.9.9-rc.1"),
       "The update package is version 9.9.9-rc.1, not the offered version 9.9.9"},
      {"the running version again", testing::program_entries("1.4.4"),
       "The update package's version 1.4.4 is not newer than the running version 1.4.4", "1.4.4"},
      {"no version file", version_file("9.9.9", ""), "The update package does not say which version it is"},
      {"version file without a version", version_file("9.9.9", "latest\n"),
       "The update package does not say which version it is"},
  };
  for (const Case& c : cases) {
    const auto result = install(c.entries, c.offered);
    ASSERT_FALSE(result) << c.what;
    if (c.error) {
      EXPECT_EQ(result.error().message, c.error) << c.what;
    }
    EXPECT_EQ(testing::snapshot(dir.path() / "apps"), before) << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "escaped")) << c.what;
  }
  EXPECT_FALSE(fs::exists("/tmp/dk-absolute"));

  std::ofstream(dir.path() / "package.tar.gz", std::ios::binary) << "not a gzip file";
  const auto corrupt = install_package(dir.path() / "package.tar.gz", installed, "dorrinkale", {"9.9.9", "1.4.4"});
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().message.starts_with("The update package cannot be read: ")) << corrupt.error().message;
  EXPECT_EQ(testing::snapshot(dir.path() / "apps"), before);

  EXPECT_EQ(install_package(dir.path() / "package.tar.gz", dir.path() / "missing", "dorrinkale", {"9.9.9", "1.4.4"})
                .error()
                .message,
            "The installed program's folder cannot be found: " + (dir.path() / "missing").string());
}

}  // namespace
}  // namespace dk::framework::updater
